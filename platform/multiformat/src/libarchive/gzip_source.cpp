#include "gzip_source.hpp"

#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr int kGzipOnly = 15 + 16;  // window bits: 32 KiB window, gzip wrapper

}  // namespace

GzipSource::GzipSource(int fd) : CodecSource(fd) { zs_ready_ = inflateInit2(&stream_, kGzipOnly) == Z_OK; }

GzipSource::~GzipSource() {
  if (zs_ready_) inflateEnd(&stream_);
}

bool GzipSource::starts_with_gzip() {
  static constexpr unsigned char kMagic[2] = {0x1F, 0x8B};
  return zs_ready_ && starts_with(kMagic);
}

GzipSource::Step GzipSource::step() {
  if (stream_.avail_in == 0) {
    if (input_.ended()) return failed("The gzip data ends early (the file is truncated)");
    if (!fill_input()) return failed(*error_);
    if (input_.ended()) return failed("The gzip data ends early (the file is truncated)");
  }
  int r = inflate(&stream_, Z_NO_FLUSH);
  if (r == Z_STREAM_END) {
    // Another member may follow; anything else after the last one is ignored.
    if (stream_.avail_in == 0 && !input_.ended() && !fill_input()) return failed(*error_);
    if (stream_.avail_in >= 1 && stream_.next_in[0] == 0x1F && (stream_.avail_in < 2 || stream_.next_in[1] == 0x8B)) {
      inflateReset(&stream_);
      return Step::more;
    }
    return Step::end;
  }
  if (r == Z_BUF_ERROR && stream_.avail_in == 0) return Step::more;  // wants more input
  if (r != Z_OK)
    return failed(qlb::format("The gzip data is damaged: {}", stream_.msg ? stream_.msg : "inflate failed"));
  return Step::more;
}

}  // namespace qlb::multiformat
