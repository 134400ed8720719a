// The packed bytes of a compressed file, read block by block into one buffer for
// the gzip and xz sources, whose decoders take their input as a pointer and a length.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace qlb::multiformat {

class FileBlocks {
 public:
  FileBlocks(int fd, std::size_t block_size);

  // The first block, read on until it holds at least `least` bytes or the file
  // ends, so that a format's magic can be told from it. Meeting the end here does
  // not end the blocks: the next read meets it again.
  std::expected<std::span<unsigned char>, std::string> first(std::size_t least);
  // The next block; empty at the end of the file, from when on ended() holds.
  std::expected<std::span<unsigned char>, std::string> next();
  bool ended() const { return ended_; }

 private:
  int fd_;
  std::size_t block_size_;
  std::unique_ptr<unsigned char[]> buffer_;
  bool ended_ = false;
};

}  // namespace qlb::multiformat
