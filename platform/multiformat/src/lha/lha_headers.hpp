// LHA headers of levels 0 to 3, read from the file one at a time: the base
// header of each level, its checksum (levels 0 and 1) or CRC-16 (levels 2 and
// 3), and the extended headers that carry the long name, the folder (0xFF
// between its parts), the DOS attributes, the Unix mode and 64-bit sizes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "../archive_file.hpp"

namespace qlb::multiformat::lha {

struct Header {
  std::string method;  // the five characters, e.g. "-lh5-"
  std::string name;    // decoded, folder first, '/' between the parts
  std::uint64_t data = 0;    // where the packed data starts
  std::uint64_t packed = 0;  // packed bytes (without extended headers)
  std::uint64_t size = 0;
  std::uint64_t next = 0;  // where the next header starts
  std::uint16_t crc = 0;
  unsigned level = 0;
  char os = 0;
  std::optional<std::uint16_t> unix_mode;
};

// The header at `at`, or none at the end of the archive (a zero byte or the end of the file).
std::expected<std::optional<Header>, std::string> read_header(const ArchiveFile& file, std::uint64_t at);

// Where the first header starts: 0, or past a self-extracting program.
std::expected<std::uint64_t, std::string> find_first_header(const ArchiveFile& file);

}  // namespace qlb::multiformat::lha
