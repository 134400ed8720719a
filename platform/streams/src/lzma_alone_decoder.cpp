// The .lzma container through liblzma's alone decoder: the 13-byte header (properties,
// dictionary size, uncompressed size or "unknown" with an end marker), then LZMA1 data.
// The dictionary the header asks for is held to kMemoryLimit before anything is allocated.
#include <lzma.h>

#include "decoders.hpp"
#include "quillbark/streams/single_stream.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::streams::detail {
namespace {

std::string describe(lzma_ret code) {
  switch (code) {
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR:
      return qlb::format("the dictionary needs more memory than the limit of {} MiB", kMemoryLimit >> 20);
    case LZMA_FORMAT_ERROR: return "file format not recognized";
    case LZMA_OPTIONS_ERROR: return "unsupported LZMA options";
    case LZMA_DATA_ERROR: return "compressed data is corrupt";
    case LZMA_BUF_ERROR: return "unexpected end of input";
    default: return qlb::format("internal error (liblzma code {})", static_cast<int>(code));
  }
}

class LzmaAloneDecoder final : public codecs::StreamDecoder {
 public:
  LzmaAloneDecoder() { status_ = lzma_alone_decoder(&stream_, kMemoryLimit); }
  LzmaAloneDecoder(const LzmaAloneDecoder&) = delete;
  LzmaAloneDecoder& operator=(const LzmaAloneDecoder&) = delete;
  ~LzmaAloneDecoder() override { lzma_end(&stream_); }

  std::expected<codecs::DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                        bool input_end) override {
    if (status_ != LZMA_OK) return std::unexpected(describe(status_));
    stream_.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    stream_.avail_in = in.size();
    stream_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream_.avail_out = out.size();
    const lzma_ret result = lzma_code(&stream_, input_end ? LZMA_FINISH : LZMA_RUN);
    codecs::DecodeStep step{in.size() - stream_.avail_in, out.size() - stream_.avail_out, false};
    if (result == LZMA_STREAM_END) {
      step.finished = true;
      return step;
    }
    if (result != LZMA_OK) return std::unexpected(describe(result));
    // With all input given, a call that moves nothing means the stream stopped short;
    // liblzma itself would say so only on the call after.
    if (input_end && step.consumed == in.size() && step.produced == 0) return std::unexpected(describe(LZMA_BUF_ERROR));
    return step;
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  lzma_ret status_;
};

}  // namespace

std::unique_ptr<codecs::StreamDecoder> make_lzma_alone_decoder() { return std::make_unique<LzmaAloneDecoder>(); }

}  // namespace qlb::streams::detail
