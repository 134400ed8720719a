// Directory-record layout and the naming rules, kept apart from the block reading
// so they can be checked on bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "quillbark/iso9660/iso9660.hpp"

namespace qlb::iso9660::detail {

inline constexpr std::size_t kRecordFixedPart = 33;  // bytes before the file identifier

struct RawRecord {
  std::size_t length = 0;       // bytes the record occupies
  Extent extent;
  bool is_dir = false;
  bool more_extents = false;
  std::string_view identifier;  // points into the bytes given to parse_record
};

// One record starting at bytes[0]; `bytes` ends where the record may end at the latest
// (the end of its block or of its folder's data).
std::expected<RawRecord, std::string> parse_record(std::span<const std::byte> bytes);

// ".", "..", a folder's identifier, or a file's identifier without its version suffix and
// one trailing '.'; "UTF8 error: {}" or "Int parse error: {}" otherwise.
std::expected<std::string, std::string> record_name(std::string_view identifier, bool is_dir);

std::string short_read_error(std::size_t asked, std::size_t got);

// Little-endian halves of the both-byte-order fields.
inline std::uint32_t le32(std::span<const std::byte> b, std::size_t at) {
  return std::to_integer<std::uint32_t>(b[at]) | std::to_integer<std::uint32_t>(b[at + 1]) << 8 |
         std::to_integer<std::uint32_t>(b[at + 2]) << 16 | std::to_integer<std::uint32_t>(b[at + 3]) << 24;
}
inline std::uint16_t le16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) | std::to_integer<unsigned>(b[at + 1]) << 8);
}

}  // namespace qlb::iso9660::detail
