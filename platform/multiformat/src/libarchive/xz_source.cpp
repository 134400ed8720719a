#include "xz_source.hpp"

#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

std::uint64_t mebibytes(std::uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

}  // namespace

XzSource::XzSource(int fd, std::uint64_t memory_limit) : CodecSource(fd), memory_limit_(memory_limit) {
  stream_ = LZMA_STREAM_INIT;
  ready_ = lzma_stream_decoder(&stream_, memory_limit_, LZMA_CONCATENATED) == LZMA_OK;
}

XzSource::~XzSource() { lzma_end(&stream_); }

bool XzSource::starts_with_xz() {
  static constexpr unsigned char kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  return ready_ && starts_with(kMagic);
}

XzSource::Step XzSource::step() {
  if (stream_.avail_in == 0 && !input_.ended() && !fill_input()) return failed(*error_);
  const lzma_ret r = lzma_code(&stream_, input_.ended() ? LZMA_FINISH : LZMA_RUN);
  if (r == LZMA_STREAM_END) return Step::end;
  if (r == LZMA_OK) {
    if (input_.ended() && stream_.avail_out == kOutput) return failed("The xz data ends early (the file is truncated)");
    return Step::more;
  }
  switch (r) {
    case LZMA_MEMLIMIT_ERROR:
      return failed(qlb::format("The xz data needs {} MiB of memory, more than the limit of {} MiB",
                                mebibytes(lzma_memusage(&stream_)), mebibytes(memory_limit_)));
    case LZMA_MEM_ERROR: return failed("Out of memory");
    case LZMA_BUF_ERROR: return failed("The xz data ends early (the file is truncated)");
    case LZMA_OPTIONS_ERROR: return failed("The xz data uses options that are not supported");
    default: return failed("The xz data is damaged");
  }
}

}  // namespace qlb::multiformat
