#include "gzip_source.hpp"

#include <archive.h>
#include <unistd.h>

#include <cerrno>

#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::size_t kInput = 64 * 1024;
constexpr std::size_t kOutput = 64 * 1024;
constexpr int kGzipOnly = 15 + 16;  // window bits: 32 KiB window, gzip wrapper

}  // namespace

GzipSource::GzipSource(int fd)
    : fd_(fd), in_(std::make_unique<unsigned char[]>(kInput)), out_(std::make_unique<unsigned char[]>(kOutput)) {
  zs_ready_ = inflateInit2(&zs_, kGzipOnly) == Z_OK;
}

GzipSource::~GzipSource() {
  if (zs_ready_) inflateEnd(&zs_);
}

bool GzipSource::fill_input() {
  for (;;) {
    ssize_t n = ::read(fd_, in_.get(), kInput);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = last_os_error_text();
      return false;
    }
    zs_.next_in = in_.get();
    zs_.avail_in = static_cast<uInt>(n);
    if (n == 0) input_eof_ = true;
    return true;
  }
}

bool GzipSource::starts_with_gzip() {
  if (!zs_ready_) return false;
  std::size_t have = 0;
  while (have < 2) {
    ssize_t n = ::read(fd_, in_.get() + have, kInput - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = last_os_error_text();
      return false;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  zs_.next_in = in_.get();
  zs_.avail_in = static_cast<uInt>(have);
  return have >= 2 && in_[0] == 0x1F && in_[1] == 0x8B;
}

long GzipSource::decode(const void** buffer) {
  if (error_) return fail(*error_);
  if (finished_) return 0;
  zs_.next_out = out_.get();
  zs_.avail_out = static_cast<uInt>(kOutput);
  while (zs_.avail_out == kOutput) {
    if (zs_.avail_in == 0) {
      if (input_eof_) return fail("The gzip data ends early (the file is truncated)");
      if (!fill_input()) return fail(*error_);
      if (input_eof_) return fail("The gzip data ends early (the file is truncated)");
    }
    int r = inflate(&zs_, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      // Another member may follow; anything else after the last one is ignored.
      if (zs_.avail_in == 0 && !input_eof_ && !fill_input()) return fail(*error_);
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
