#include "xz_source.hpp"

#include <archive.h>
#include <unistd.h>

#include <cerrno>

#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::size_t kInput = 64 * 1024;
constexpr std::size_t kOutput = 64 * 1024;

std::uint64_t mebibytes(std::uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

}  // namespace

XzSource::XzSource(int fd, std::uint64_t memory_limit)
    : fd_(fd), memory_limit_(memory_limit), in_(std::make_unique<std::uint8_t[]>(kInput)),
      out_(std::make_unique<std::uint8_t[]>(kOutput)) {
  ready_ = lzma_stream_decoder(&stream_, memory_limit_, LZMA_CONCATENATED) == LZMA_OK;
}

XzSource::~XzSource() { lzma_end(&stream_); }

bool XzSource::fill_input() {
  for (;;) {
    ssize_t n = ::read(fd_, in_.get(), kInput);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = last_os_error_text();
      return false;
    }
    stream_.next_in = in_.get();
    stream_.avail_in = static_cast<std::size_t>(n);
    if (n == 0) input_eof_ = true;
    return true;
  }
}

bool XzSource::starts_with_xz() {
  if (!ready_) return false;
  std::size_t have = 0;
  while (have < 6) {
    ssize_t n = ::read(fd_, in_.get() + have, kInput - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = last_os_error_text();
      return false;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  stream_.next_in = in_.get();
  stream_.avail_in = have;
  static constexpr std::uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  return have >= 6 && std::equal(kMagic, kMagic + 6, in_.get());
}

long XzSource::decode(const void** buffer) {
  if (error_) return fail(*error_);
  if (finished_) return 0;
  stream_.next_out = out_.get();
  stream_.avail_out = kOutput;
  while (stream_.avail_out == kOutput) {
    if (stream_.avail_in == 0 && !input_eof_ && !fill_input()) return fail(*error_);
    const lzma_ret r = lzma_code(&stream_, input_eof_ ? LZMA_FINISH : LZMA_RUN);
    if (r == LZMA_STREAM_END) {
      finished_ = true;
      break;
    }
    if (r == LZMA_OK) {
      if (input_eof_ && stream_.avail_out == kOutput) return fail("The xz data ends early (the file is truncated)");
      continue;
    }
    switch (r) {
      case LZMA_MEMLIMIT_ERROR:
        return fail(qlb::format("The xz data needs {} MiB of memory, more than the limit of {} MiB",
                                mebibytes(lzma_memusage(&stream_)), mebibytes(memory_limit_)));
      case LZMA_MEM_ERROR: return fail("Out of memory");
      case LZMA_BUF_ERROR: return fail("The xz data ends early (the file is truncated)");
      case LZMA_OPTIONS_ERROR: return fail("The xz data uses options that are not supported");
      default: return fail("The xz data is damaged");
    }
  }
  *buffer = out_.get();
  return static_cast<long>(kOutput - stream_.avail_out);
}

}  // namespace qlb::multiformat
