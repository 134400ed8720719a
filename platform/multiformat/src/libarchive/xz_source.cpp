#include "xz_source.hpp"

#include <archive.h>

#include <algorithm>

#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::size_t kInput = 64 * 1024;
constexpr std::size_t kOutput = 64 * 1024;

std::uint64_t mebibytes(std::uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

}  // namespace

XzSource::XzSource(int fd, std::uint64_t memory_limit)
    : input_(fd, kInput), memory_limit_(memory_limit), out_(std::make_unique<std::uint8_t[]>(kOutput)) {
  ready_ = lzma_stream_decoder(&stream_, memory_limit_, LZMA_CONCATENATED) == LZMA_OK;
}

XzSource::~XzSource() { lzma_end(&stream_); }

bool XzSource::take(const std::expected<std::span<unsigned char>, std::string>& block) {
  if (!block) {
    error_ = block.error();
    return false;
  }
  stream_.next_in = block->data();
  stream_.avail_in = block->size();
  return true;
}

bool XzSource::fill_input() { return take(input_.next()); }

bool XzSource::starts_with_xz() {
  if (!ready_) return false;
  static constexpr std::uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  auto block = input_.first(6);
  return take(block) && block->size() >= 6 && std::equal(kMagic, kMagic + 6, block->data());
}

long XzSource::decode(const void** buffer) {
  if (error_) return fail(*error_);
  if (finished_) return 0;
  stream_.next_out = out_.get();
  stream_.avail_out = kOutput;
  while (stream_.avail_out == kOutput) {
    if (stream_.avail_in == 0 && !input_.ended() && !fill_input()) return fail(*error_);
    const lzma_ret r = lzma_code(&stream_, input_.ended() ? LZMA_FINISH : LZMA_RUN);
    if (r == LZMA_STREAM_END) {
      finished_ = true;
      break;
    }
    if (r == LZMA_OK) {
      if (input_.ended() && stream_.avail_out == kOutput) return fail("The xz data ends early (the file is truncated)");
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
