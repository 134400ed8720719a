// The Rigid Disk Block of an Amiga hard disk and its partition list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "../disk/disk_image.hpp"

namespace qlb::multiformat::hdf {

struct Partition {
  std::string drive;  // "DH0"
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t block_size = 0;  // bytes
  std::uint32_t dos_type = 0;    // "DOS\1" = 0x444F5301
};

// The partitions of the RDB, or none when the image has no "RDSK" block in its
// first 16 blocks; a damaged RDB or partition list is an error.
std::expected<std::optional<std::vector<Partition>>, std::string> read_rdb(const disk::DiskImage& image);

}  // namespace qlb::multiformat::hdf
