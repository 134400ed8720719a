// The headers of an Amiga LZX archive: a 10-byte archive header, then per
// member a 31-byte header with its name and comment, the data following the
// member (stored) or the last member of a merged group (LZX).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "../archive_file.hpp"
#include "quillbark/multiformat/reader.hpp"

namespace qlb::multiformat::lzx {

struct Group {
  std::uint64_t offset = 0;  // of the packed stream
  std::uint64_t packed = 0;
};

struct Member {
  EntryHeader header;
  unsigned method = 0;               // 0 stored, 2 LZX
  std::uint32_t crc = 0;             // CRC-32 of the unpacked data
  std::uint64_t data = 0;            // stored: offset of the data
  std::optional<std::size_t> group;  // LZX: its group
  std::uint64_t start = 0;           // LZX: where its bytes start in the group's output
};

struct Archive {
  std::vector<Member> members;
  std::vector<Group> groups;
};

std::expected<Archive, std::string> read_headers(const ArchiveFile& file);

}  // namespace qlb::multiformat::lzx
