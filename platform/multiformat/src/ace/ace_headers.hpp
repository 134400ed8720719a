// The blocks of one ACE volume: a MAIN block, then FILE blocks each followed by
// its packed data, and recovery records that are passed over. Every block carries
// the low 16 bits of the ACE CRC-32 (CRC-32 without its final inversion) of its
// body, which is checked before any field is used.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "../archive_file.hpp"

namespace qlb::multiformat::ace {

inline constexpr std::uint16_t kFileContinuedFromPrevious = 0x1000;
inline constexpr std::uint16_t kFileContinuesInNext = 0x2000;
inline constexpr std::uint16_t kFileEncrypted = 0x4000;
inline constexpr std::uint32_t kAttributeFolder = 0x10;

struct FileBlock {
  std::uint16_t flags = 0;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint32_t attributes = 0;
  std::uint32_t crc = 0;  // ACE CRC-32 of the whole member's data
  std::uint8_t method = 0;
  std::string raw_name;
  std::uint64_t data_offset = 0;
};

struct Volume {
  bool multi_volume = false;
  bool solid = false;
  unsigned number = 0;
  std::vector<FileBlock> files;
};

// Reads every block of the volume `file`. The first volume may sit behind a
// self-extractor stub, so its MAIN block is searched for.
std::expected<Volume, std::string> read_volume(const ArchiveFile& file, bool search_stub);

}  // namespace qlb::multiformat::ace
