// The members of an ARC or PAK archive, found by walking the headers from the
// first 0x1A to the end marker at open (ARC has no central directory), with the
// ARC 6 subdirectories followed and the folder paths of a PAK trailer applied.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "../archive_file.hpp"

namespace qlb::multiformat::arc {

struct Member {
  std::string name;  // UTF-8 with '/' between folders
  std::uint8_t method = 0;
  std::uint64_t data = 0;
  std::uint32_t packed = 0;
  std::uint32_t size = 0;
  std::uint16_t crc = 0;
  bool folder = false;
};

struct Directory {
  std::vector<Member> members;
  bool pak = false;  // a PAK trailer follows the end marker
};

// The member list is held whole, so it is held to `memory_limit` bytes.
std::expected<Directory, std::string> read_directory(const ArchiveFile& file, std::uint64_t memory_limit);

}  // namespace qlb::multiformat::arc
