// gzip decoded by zlib and handed to libarchive as the archive's bytes.
// libarchive 3.6 never checks a gzip member's CRC-32 or length, so a damaged
// .gz or .tar.gz would extract wrong bytes as a success; zlib checks both.
// Members follow one another as gzip allows; bytes after the last member that do
// not start another one are ignored, as gzip itself does.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "decoded_source.hpp"

namespace qlb::multiformat {

class GzipSource final : public DecodedSource {
 public:
  explicit GzipSource(int fd);
  ~GzipSource() override;
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // Whether the file starts as a gzip member; reads the first block.
  bool starts_with_gzip();

 protected:
  long decode(const void** buffer) override;

 private:
  bool fill_input();

  int fd_;
  z_stream zs_{};
  bool zs_ready_ = false;
  bool finished_ = false;
  bool input_eof_ = false;
  std::unique_ptr<unsigned char[]> in_;
  std::unique_ptr<unsigned char[]> out_;
};

}  // namespace qlb::multiformat
