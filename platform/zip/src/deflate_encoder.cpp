#include "deflate_encoder.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "stored_blocks.hpp"

namespace qlb::zip::detail {

std::size_t whole_entry_bound(std::size_t size) {
  return std::max(libdeflate_deflate_compress_bound(nullptr, size), stored_blocks_size(size));
}

std::size_t compress_whole_entry(libdeflate_compressor* c, std::span<const std::byte> in, std::byte* out) {
  if (looks_incompressible(in)) return write_stored_blocks(in, StoredEnd::Final, out);
  return libdeflate_deflate_compress(c, in.data(), in.size(), out, whole_entry_bound(in.size()));
}

WholeCompressor::~WholeCompressor() {
  if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
}

libdeflate_compressor* WholeCompressor::get(int level) {
  if (compressor_ == nullptr || level_ != level) {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
    compressor_ = libdeflate_alloc_compressor(level);
    level_ = level;
  }
  return compressor_;
}

struct DeflateEncoder::State {
  int level = 6;
  WholeCompressor* whole = nullptr;
  std::vector<std::byte> held;  // the entry so far, while it is small enough for one call
  bool streaming = false;
  z_stream z{};
};

DeflateEncoder::DeflateEncoder(int level, WholeCompressor& whole) : state_(std::make_unique<State>()) {
  state_->level = std::clamp(level, 1, 9);
  state_->whole = &whole;
  state_->held = std::move(whole.spare);
  state_->held.clear();
}

DeflateEncoder::~DeflateEncoder() {
  if (state_->streaming) deflateEnd(&state_->z);
  state_->whole->spare = std::move(state_->held);
}

std::expected<void, std::string> DeflateEncoder::start_streaming(std::vector<std::byte>& out) {
  State& s = *state_;
  if (deflateInit2(&s.z, s.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(std::string("cannot start the deflate encoder"));
  s.streaming = true;
  auto r = run(s.held, out, Z_NO_FLUSH);
  s.held.clear();
  return r;
}

std::expected<void, std::string> DeflateEncoder::run(std::span<const std::byte> in, std::vector<std::byte>& out,
                                                     int flush) {
  z_stream& z = state_->z;
  while (true) {
    uInt take = in.size() > UINT_MAX / 2 ? UINT_MAX / 2 : static_cast<uInt>(in.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
    z.avail_in = take;
    // Room for what this piece can become; deflateBound is the library's own worst case.
    std::size_t room = std::max<std::size_t>(deflateBound(&z, take), 4096);
    std::size_t old = out.size();
    out.resize(old + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + old);
    z.avail_out = static_cast<uInt>(room);
    int rc = deflate(&z, take == in.size() ? flush : Z_NO_FLUSH);
    out.resize(old + room - z.avail_out);
    in = in.subspan(take - z.avail_in);
    if (rc == Z_STREAM_END) return {};
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(std::string("deflate compression failed"));
    if (in.empty() && z.avail_out != 0 && flush == Z_NO_FLUSH) return {};
  }
}

std::expected<void, std::string> DeflateEncoder::compress(std::span<const std::byte> in, std::vector<std::byte>& out) {
  State& s = *state_;
  if (in.empty()) return {};
  if (!s.streaming) {
    if (s.held.size() + in.size() <= kWholeEntryLimit) {
      s.held.insert(s.held.end(), in.begin(), in.end());
      return {};
    }
    if (auto r = start_streaming(out); !r) return r;
  }
  return run(in, out, Z_NO_FLUSH);
}

std::expected<void, std::string> DeflateEncoder::finish(std::vector<std::byte>& out) {
  State& s = *state_;
  if (s.streaming) return run({}, out, Z_FINISH);
  libdeflate_compressor* c = s.whole->get(libdeflate_level(s.level));
  if (c == nullptr) {
    if (auto r = start_streaming(out); !r) return r;
    return run({}, out, Z_FINISH);
  }
  std::size_t old = out.size();
  out.resize(old + whole_entry_bound(s.held.size()));
  std::size_t n = compress_whole_entry(c, s.held, out.data() + old);
  if (n == 0) return std::unexpected(std::string("deflate compression failed"));
  out.resize(old + n);
  s.held.clear();
  return {};
}

}  // namespace qlb::zip::detail
