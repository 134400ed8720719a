// Where a FAT12 floppy keeps its tables, directory and clusters: read from the
// boot sector's BPB when it is sane, else (DOS 1.x disks have none) from the
// media byte at the start of the FAT and the image size.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "../disk/disk_image.hpp"

namespace qlb::multiformat::fat12 {

enum class Flavour { Pc, AtariSt };

struct Layout {
  std::uint32_t sector_size = 0;
  std::uint32_t cluster_size = 0;  // bytes
  std::uint64_t fat_offset = 0;
  std::uint32_t fat_bytes = 0;
  std::uint64_t root_offset = 0;
  std::uint32_t root_entries = 0;
  std::uint64_t data_offset = 0;
  std::uint32_t clusters = 0;  // numbered 2 .. clusters + 1
};

// Settles the flavour when it is left open: a disk with an x86 jump or the PC
// boot signature is a PC disk, one without both but with a sane BPB an Atari ST
// disk (whose boot sector starts with a 68000 branch or nothing).
Flavour settle_flavour(const disk::DiskImage& image);

std::expected<Layout, std::string> read_layout(const disk::DiskImage& image, Flavour flavour);

}  // namespace qlb::multiformat::fat12
