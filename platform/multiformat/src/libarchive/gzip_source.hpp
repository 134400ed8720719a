// gzip decoded by zlib and handed to libarchive as the archive's bytes.
// libarchive 3.6 never checks a gzip member's CRC-32 or length, so a damaged
// .gz or .tar.gz would extract wrong bytes as a success; zlib checks both.
// Members follow one another as gzip allows; bytes after the last member that do
// not start another one are ignored, as gzip itself does.
#pragma once

#include <zlib.h>

#include "codec_source.hpp"

namespace qlb::multiformat {

class GzipSource final : public CodecSource<z_stream> {
 public:
  explicit GzipSource(int fd);
  ~GzipSource() override;

  // Whether the file starts as a gzip member; reads the first block.
  bool starts_with_gzip();

 protected:
  Step step() override;

 private:
  bool zs_ready_ = false;
};

}  // namespace qlb::multiformat
