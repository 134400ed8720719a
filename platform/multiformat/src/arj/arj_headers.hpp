// ARJ header blocks: 60 EA, the basic header's size (at most 2600; 0 ends the
// archive), the basic header with its CRC-32, then extended headers, each with
// its own size and CRC-32, until a size of 0. The main header opens every
// volume; a local header precedes each member (or each piece of one).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "../archive_file.hpp"

namespace qlb::multiformat::arj {

constexpr std::uint8_t kGarbled = 0x01;
constexpr std::uint8_t kVolume = 0x04;   // continues in the next volume
constexpr std::uint8_t kExtFile = 0x08;  // continued from the previous volume (local headers)

struct Block {
  std::uint8_t host_os = 0;
  std::uint8_t flags = 0;
  std::uint8_t method = 0;          // local headers; the security version in the main header
  std::uint8_t file_type = 0;       // 2 in the main header, 3 for a folder
  std::uint8_t modifier = 0;        // the garble modifier of a local header
  std::uint8_t encryption = 0;      // the main header's encryption version
  std::uint32_t packed = 0;
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
  std::uint16_t mode = 0;
  std::string name;                 // decoded, '/' between folders
  std::uint64_t data = 0;           // after the extended headers
};

// The block at `at`, or none at the end marker.
std::expected<std::optional<Block>, std::string> read_block(const ArchiveFile& file, std::uint64_t at);

// Where the main header starts: 0, or past a self-extracting program.
std::expected<std::uint64_t, std::string> find_main_header(const ArchiveFile& file);

}  // namespace qlb::multiformat::arj
