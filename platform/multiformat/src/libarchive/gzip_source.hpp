// gzip decoded by zlib and handed to libarchive as the archive's bytes.
// libarchive 3.6 never checks a gzip member's CRC-32 or length, so a damaged
// .gz or .tar.gz would extract wrong bytes as a success; zlib checks both.
// Members follow one another as gzip allows; bytes after the last member that do
// not start another one are ignored, as gzip itself does.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "decoded_source.hpp"
#include "file_blocks.hpp"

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
  // Hands a block read from the file to zlib; false with the error kept when the read failed.
  bool take(const std::expected<std::span<unsigned char>, std::string>& block);
  bool fill_input();

  FileBlocks input_;
  z_stream zs_{};
  bool zs_ready_ = false;
  bool finished_ = false;
  std::unique_ptr<unsigned char[]> out_;
};

}  // namespace qlb::multiformat
