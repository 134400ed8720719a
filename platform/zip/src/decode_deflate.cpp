// Method 8: raw Deflate (no zlib or gzip wrapper in ZIP entries), through libdeflate for
// entries small enough to hold whole, else through zlib's streaming inflate.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "library_decoders.hpp"
#include "quillbark/common/byte_buffer.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::zip::detail {
namespace {

class DeflateDecoder final : public codecs::StreamDecoder {
 public:
  DeflateDecoder() { ready_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  // Taking over at a block boundary: the window primes the inflater, and its last `pending`
  // bytes are handed out first, as part of the first call's output.
  DeflateDecoder(std::span<const std::byte> window, std::size_t pending) : DeflateDecoder() {
    if (ready_ && !window.empty())
      ready_ = inflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(window.data()),
                                    static_cast<uInt>(window.size())) == Z_OK;
    pending_.assign(window.end() - static_cast<std::ptrdiff_t>(std::min(pending, window.size())), window.end());
  }
  ~DeflateDecoder() override {
    if (ready_) inflateEnd(&z_);
  }
  DeflateDecoder(const DeflateDecoder&) = delete;
  DeflateDecoder& operator=(const DeflateDecoder&) = delete;

  std::expected<codecs::DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                        bool input_end) override {
    if (!ready_) return std::unexpected(std::string("cannot start the deflate decoder"));
    std::size_t served = 0;
    if (pending_at_ < pending_.size()) {
      served = std::min(out.size(), pending_.size() - pending_at_);
      std::memcpy(out.data(), pending_.data() + pending_at_, served);
      pending_at_ += served;
      out = out.subspan(served);
      if (out.empty()) return codecs::DecodeStep{0, served, false};
    }
    // zlib counts in 32 bits; larger spans are simply taken in part.
    uInt in_len = in.size() > UINT_MAX ? UINT_MAX : static_cast<uInt>(in.size());
    uInt out_len = out.size() > UINT_MAX ? UINT_MAX : static_cast<uInt>(out.size());
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
    z_.avail_in = in_len;
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = out_len;
    int rc = inflate(&z_, Z_NO_FLUSH);
    codecs::DecodeStep step{in_len - z_.avail_in, served + (out_len - z_.avail_out), rc == Z_STREAM_END};
    if (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR) {
      if (!step.finished && input_end && step.consumed == in.size() && step.produced == 0 &&
          (rc == Z_BUF_ERROR || in.empty()))
        return std::unexpected(std::string("unexpected end of deflate data"));
      return step;
    }
    return std::unexpected(qlb::format("invalid deflate data: {}", z_.msg != nullptr ? z_.msg : "damaged stream"));
  }

 private:
  z_stream z_{};
  bool ready_ = false;
  std::vector<std::byte> pending_;
  std::size_t pending_at_ = 0;
};

// Gathers the whole compressed entry, inflates it into a buffer of exactly the declared
// size, then hands it out. Output beyond the declared size fails at once. The buffer is not
// cleared first: libdeflate writes every byte that is handed out. A caller whose span holds
// the whole entry gets it inflated straight into that span, without a buffer of our own.
class WholeDeflateDecoder final : public codecs::StreamDecoder {
 public:
  WholeDeflateDecoder(std::uint64_t compressed_size, std::uint64_t uncompressed_size)
      : d_(libdeflate_alloc_decompressor()), size_(static_cast<std::size_t>(uncompressed_size)) {
    input_.reserve(static_cast<std::size_t>(compressed_size));
  }
  ~WholeDeflateDecoder() override {
    if (d_ != nullptr) libdeflate_free_decompressor(d_);
  }
  WholeDeflateDecoder(const WholeDeflateDecoder&) = delete;
  WholeDeflateDecoder& operator=(const WholeDeflateDecoder&) = delete;

  std::expected<codecs::DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                        bool input_end) override {
    if (d_ == nullptr) return std::unexpected(std::string("cannot start the deflate decoder"));
    std::size_t consumed = 0;
    if (!inflated_) {
      input_.insert(input_.end(), in.begin(), in.end());
      consumed = in.size();
      if (!input_end) return codecs::DecodeStep{consumed, 0, false};
      const bool direct = out.size() >= size_;
      if (!direct) output_ = std::make_unique_for_overwrite<std::byte[]>(size_);
      std::byte* into = direct ? out.data() : output_.get();
      std::size_t actual = 0;
      libdeflate_result rc = libdeflate_deflate_decompress_ex(d_, input_.data(), input_.size(), into, size_, nullptr, &actual);
      if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) return std::unexpected(std::string("entry data runs past its declared size"));
      if (rc != LIBDEFLATE_SUCCESS) return std::unexpected(std::string("invalid deflate data"));
      output_size_ = actual;
      input_ = {};
      inflated_ = true;
      if (direct) {
        served_ = actual;
        return codecs::DecodeStep{consumed, actual, true};
      }
    }
    std::size_t n = std::min(out.size(), output_size_ - served_);
    if (n > 0) std::memcpy(out.data(), output_.get() + served_, n);
    served_ += n;
    return codecs::DecodeStep{consumed, n, served_ == output_size_};
  }

 private:
  libdeflate_decompressor* d_;
  std::size_t size_;
  ByteBuffer input_;
  std::unique_ptr<std::byte[]> output_;
  std::size_t output_size_ = 0;
  std::size_t served_ = 0;
  bool inflated_ = false;
};

}  // namespace

std::unique_ptr<codecs::StreamDecoder> make_deflate_decoder(std::uint64_t compressed_size, std::uint64_t uncompressed_size) {
  if (compressed_size <= kWholeEntryLimit && uncompressed_size <= kWholeEntryLimit)
    return std::make_unique<WholeDeflateDecoder>(compressed_size, uncompressed_size);
  return std::make_unique<DeflateDecoder>();
}

std::unique_ptr<codecs::StreamDecoder> make_resumed_deflate_decoder(std::span<const std::byte> window,
                                                                   std::size_t pending) {
  return std::make_unique<DeflateDecoder>(window, pending);
}

}  // namespace qlb::zip::detail
