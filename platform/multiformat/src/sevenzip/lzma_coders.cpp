/*
 * Builds the decoders for 7z's LZMA-family coders on top of liblzma's raw decoder. LZMA and LZMA2
 * run as a one-filter raw chain inside RawDecoder. A branch or delta filter runs as the filter
 * followed by a small LZMA2 stage, wrapped in FilterDecoder, which turns the caller's bytes into
 * uncompressed LZMA2 chunks for that stage. Every chain is measured with lzma_raw_decoder_memusage
 * before it starts, and the caller's budget is lowered by what each started decoder takes.
 */
#include "lzma_coders.hpp"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "quillbark/common/format.hpp"

namespace qlb::multiformat::sevenzip {
namespace {

// Turns the liblzma codes a 7z read can meet into short text; any other code is shown by its
// number.
std::string lzma_error(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "corrupt input";
    case LZMA_BUF_ERROR: return "unexpected end of input";
    default: return qlb::format("error {}", static_cast<int>(rc));
  }
}

// One liblzma raw chain; the last filter is LZMA1 or LZMA2.
class RawDecoder final : public codecs::StreamDecoder {
 public:
  // s_ starts as LZMA_STREAM_INIT, so lzma_end here is also fine when start was never called or
  // failed.
  ~RawDecoder() override { lzma_end(&s_); }

  lzma_ret start(const lzma_filter* chain) { return lzma_raw_decoder(&s_, chain); }

  std::expected<codecs::DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                        bool input_end) override {
    // Once LZMA_STREAM_END has been seen, later calls report finished with nothing moved instead
    // of running lzma_code on an ended stream.
    if (done_) return codecs::DecodeStep{0, 0, true};
    s_.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    s_.avail_in = in.size();
    s_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    s_.avail_out = out.size();
    // LZMA_FINISH is passed only when the caller has no more input, which lets liblzma report a
    // stream that stops short.
    lzma_ret rc = lzma_code(&s_, input_end ? LZMA_FINISH : LZMA_RUN);
    // Progress is read back from how far liblzma advanced the buffers: 100 bytes in with 30 left
    // unread means 70 consumed.
    codecs::DecodeStep step{in.size() - s_.avail_in, out.size() - s_.avail_out, rc == LZMA_STREAM_END};
    if (rc == LZMA_STREAM_END) done_ = true;
    if (rc == LZMA_OK || rc == LZMA_STREAM_END) return step;
    // liblzma returns LZMA_BUF_ERROR when it could make no progress. While more input may still
    // come, that only means "call again", so the step goes back with zero progress.
    if (rc == LZMA_BUF_ERROR && !input_end) return step;
    return std::unexpected(lzma_error(rc));
  }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool done_ = false;
};

Result<std::unique_ptr<codecs::StreamDecoder>> start_chain(const lzma_filter* chain, std::uint64_t& memory_left,
                                                          const char* method) {
  const std::uint64_t memory_limit = memory_left;
  const std::uint64_t needed = lzma_raw_decoder_memusage(chain);
  // UINT64_MAX is liblzma's answer for options it rejects.
  if (needed == UINT64_MAX) return std::unexpected(qlb::format("The {} properties of this 7z archive are invalid", method));
  // The need is rounded up to whole MiB and the limit down, so 1 MiB plus one byte shows as 2 MiB.
  if (needed > memory_limit)
    return std::unexpected(qlb::format("The {} dictionary needs {} MiB, more than the memory limit of {} MiB", method,
                                       (needed + (1u << 20) - 1) >> 20, memory_limit >> 20));
  auto decoder = std::make_unique<RawDecoder>();
  if (lzma_ret rc = decoder->start(chain); rc != LZMA_OK)
    return std::unexpected(qlb::format("Cannot start the {} decoder: {}", method, lzma_error(rc)));
  // The budget is lowered only for a decoder that started, so a failure leaves memory_left
  // unchanged.
  memory_left -= needed;
  return decoder;
}

// Feeds the filter its input as uncompressed LZMA2 chunks (a chunk of up to 64 KiB
// behind a 3-byte head, then the end byte), so liblzma's filters run on any input.
class FilterDecoder final : public codecs::StreamDecoder {
 public:
  explicit FilterDecoder(std::unique_ptr<codecs::StreamDecoder> chain) : chain_(std::move(chain)) {}

  // Runs until the filter gives bytes or needs input it was not given, so that a
  // step without progress truly means "more input".
  std::expected<codecs::DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                        bool input_end) override {
    std::size_t consumed = 0;
    for (;;) {
      // A new chunk is framed only after the chain has taken all of the previous one. The head is
      // a control byte, 1 for the first chunk and 2 afterwards, which in LZMA2 mark uncompressed
      // chunks with and without a dictionary reset. The size minus one follows in big-endian: 3
      // bytes give 00 02, and 64 KiB gives FF FF.
      if (at_ == framed_.size()) {
        framed_.clear();
        at_ = 0;
        if (consumed < in.size()) {
          std::size_t n = std::min<std::size_t>(in.size() - consumed, kChunk);
          framed_.push_back(std::byte{first_ ? std::uint8_t{1} : std::uint8_t{2}});
          framed_.push_back(static_cast<std::byte>((n - 1) >> 8));
          framed_.push_back(static_cast<std::byte>((n - 1) & 0xFF));
          framed_.insert(framed_.end(), in.begin() + static_cast<std::ptrdiff_t>(consumed),
                         in.begin() + static_cast<std::ptrdiff_t>(consumed + n));
          consumed += n;
          first_ = false;
        } else if (input_end && !ended_) {
          // The end byte is framed once, after the caller's input is done and every chunk is
          // taken. From then on `ended_` tells the chain its input is complete.
          framed_.push_back(std::byte{0});
          ended_ = true;
        }
      }
      const std::size_t before = at_;
      auto step = chain_->decode(std::span<const std::byte>(framed_).subspan(at_), out, ended_);
      if (!step) return std::unexpected(step.error());
      at_ += step->consumed;
      // `consumed` counts caller bytes copied into framed_, not bytes the chain has taken; the
      // rest wait in framed_ for the next call.
      if (step->produced > 0 || step->finished) return codecs::DecodeStep{consumed, step->produced, step->finished};
      // Returns with no progress when everything given has been handed on and more input may come,
      // or when the chain took nothing from a chunk it still holds. Otherwise the loop frames the
      // next chunk and tries again.
      const bool starved = at_ == framed_.size() && consumed == in.size() && (ended_ || !input_end);
      if (starved || (at_ == before && at_ < framed_.size())) return codecs::DecodeStep{consumed, 0, false};
    }
  }

 private:
  // The largest chunk the two-byte size field can describe.
  static constexpr std::size_t kChunk = 64 * 1024;
  std::unique_ptr<codecs::StreamDecoder> chain_;
  std::vector<std::byte> framed_;
  // The position in framed_ of the next byte to hand to the chain.
  std::size_t at_ = 0;
  bool first_ = true;
  bool ended_ = false;
};

// 7z stores each coder's properties as liblzma reads them for the same ids; a
// filter goes in front of the framing LZMA2 decoder.
Result<std::unique_ptr<codecs::StreamDecoder>> decode_properties(lzma_vli id, std::span<const std::byte> properties,
                                                                const char* method, std::uint64_t& memory_left,
                                                                bool framed) {
  // liblzma decodes the 7z property bytes for this id into a newly allocated options struct, which
  // `owned` frees when this function returns.
  lzma_filter filter{id, nullptr};
  if (lzma_properties_decode(&filter, nullptr, reinterpret_cast<const std::uint8_t*>(properties.data()),
                             properties.size()) != LZMA_OK)
    return std::unexpected(qlb::format("The {} properties of this 7z archive are invalid", method));
  std::unique_ptr<void, void (*)(void*)> owned(filter.options, free);
  lzma_options_lzma framing{};
  // The framing LZMA2 stage only meets uncompressed chunks, so it gets the smallest dictionary. It
  // is listed after the filter because liblzma orders raw chains as for encoding, so on decode it
  // runs first.
  lzma_lzma_preset(&framing, 0);
  framing.dict_size = LZMA_DICT_SIZE_MIN;
  lzma_filter chain[] = {filter, {LZMA_FILTER_LZMA2, &framing}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Without framing, the chain is the LZMA or LZMA2 decoder alone.
  if (!framed) chain[1] = {LZMA_VLI_UNKNOWN, nullptr};
  return start_chain(chain, memory_left, method);
}

}  // namespace

Result<std::unique_ptr<codecs::StreamDecoder>> make_lzma_decoder(std::span<const std::byte> properties,
                                                                 std::uint64_t& memory_left) {
  return decode_properties(LZMA_FILTER_LZMA1, properties, "LZMA", memory_left, false);
}

Result<std::unique_ptr<codecs::StreamDecoder>> make_lzma2_decoder(std::span<const std::byte> properties,
                                                                  std::uint64_t& memory_left) {
  return decode_properties(LZMA_FILTER_LZMA2, properties, "LZMA2", memory_left, false);
}

Result<std::unique_ptr<codecs::StreamDecoder>> make_filter_decoder(std::uint64_t filter_id,
                                                                   std::span<const std::byte> properties) {
  std::uint64_t unbounded = UINT64_MAX;  // the framing stage's few KiB are not a dictionary
  auto decoder = decode_properties(filter_id, properties, "filter", unbounded, true);
  if (!decoder) return decoder;
  // The raw chain is wrapped so callers feed the filter plain bytes.
  return std::make_unique<FilterDecoder>(std::move(*decoder));
}

}  // namespace qlb::multiformat::sevenzip
