#include "gzip_source.hpp"

#include <archive.h>

#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::size_t kInput = 64 * 1024;
constexpr std::size_t kOutput = 64 * 1024;
constexpr int kGzipOnly = 15 + 16;  // window bits: 32 KiB window, gzip wrapper

}  // namespace

GzipSource::GzipSource(int fd) : input_(fd, kInput), out_(std::make_unique<unsigned char[]>(kOutput)) {
  zs_ready_ = inflateInit2(&zs_, kGzipOnly) == Z_OK;
}

GzipSource::~GzipSource() {
  if (zs_ready_) inflateEnd(&zs_);
}

bool GzipSource::take(const std::expected<std::span<unsigned char>, std::string>& block) {
  if (!block) {
    error_ = block.error();
    return false;
  }
  zs_.next_in = block->data();
  zs_.avail_in = static_cast<uInt>(block->size());
  return true;
}

bool GzipSource::fill_input() { return take(input_.next()); }

bool GzipSource::starts_with_gzip() {
  if (!zs_ready_) return false;
  auto block = input_.first(2);
  return take(block) && block->size() >= 2 && (*block)[0] == 0x1F && (*block)[1] == 0x8B;
}

long GzipSource::decode(const void** buffer) {
  if (error_) return fail(*error_);
  if (finished_) return 0;
  zs_.next_out = out_.get();
  zs_.avail_out = static_cast<uInt>(kOutput);
  while (zs_.avail_out == kOutput) {
    if (zs_.avail_in == 0) {
      if (input_.ended()) return fail("The gzip data ends early (the file is truncated)");
      if (!fill_input()) return fail(*error_);
      if (input_.ended()) return fail("The gzip data ends early (the file is truncated)");
    }
    int r = inflate(&zs_, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      // Another member may follow; anything else after the last one is ignored.
      if (zs_.avail_in == 0 && !input_.ended() && !fill_input()) return fail(*error_);
      if (zs_.avail_in >= 1 && zs_.next_in[0] == 0x1F && (zs_.avail_in < 2 || zs_.next_in[1] == 0x8B)) {
        inflateReset(&zs_);
        continue;
      }
      finished_ = true;
      break;
    }
    if (r == Z_BUF_ERROR && zs_.avail_in == 0) continue;  // wants more input
    if (r != Z_OK)
      return fail(qlb::format("The gzip data is damaged: {}", zs_.msg ? zs_.msg : "inflate failed"));
  }
  *buffer = out_.get();
  return static_cast<long>(kOutput - zs_.avail_out);
}

}  // namespace qlb::multiformat
