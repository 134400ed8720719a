// xz decoded by liblzma under the reader's memory limit and handed to libarchive as the
// archive's bytes. libarchive 3.6 sets no memory limit on its xz decoder, so a small file
// declaring a dictionary of gigabytes would have it allocate them; liblzma refuses such a
// block before allocating. Streams follow one another as xz allows.
#pragma once

#include <lzma.h>

#include <cstdint>

#include "codec_source.hpp"

namespace qlb::multiformat {

class XzSource final : public CodecSource<lzma_stream> {
 public:
  XzSource(int fd, std::uint64_t memory_limit);
  ~XzSource() override;

  // Whether the file starts with the xz stream header magic; reads the first block.
  bool starts_with_xz();

 protected:
  Step step() override;

 private:
  std::uint64_t memory_limit_;
  bool ready_ = false;
};

}  // namespace qlb::multiformat
