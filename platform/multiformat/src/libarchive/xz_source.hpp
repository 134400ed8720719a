// xz decoded by liblzma under the reader's memory limit and handed to libarchive as the
// archive's bytes. libarchive 3.6 sets no memory limit on its xz decoder, so a small file
// declaring a dictionary of gigabytes would have it allocate them; liblzma refuses such a
// block before allocating. Streams follow one another as xz allows.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "decoded_source.hpp"
#include "file_blocks.hpp"

namespace qlb::multiformat {

class XzSource final : public DecodedSource {
 public:
  XzSource(int fd, std::uint64_t memory_limit);
  ~XzSource() override;
  XzSource(const XzSource&) = delete;
  XzSource& operator=(const XzSource&) = delete;

  // Whether the file starts with the xz stream header magic; reads the first block.
  bool starts_with_xz();

 protected:
  long decode(const void** buffer) override;

 private:
  // Hands a block read from the file to liblzma; false with the error kept when the read failed.
  bool take(const std::expected<std::span<unsigned char>, std::string>& block);
  bool fill_input();

  FileBlocks input_;
  std::uint64_t memory_limit_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ready_ = false;
  bool finished_ = false;
  std::unique_ptr<std::uint8_t[]> out_;
};

}  // namespace qlb::multiformat
