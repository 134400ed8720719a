#include "record.hpp"

#include "quillbark/common/charset.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::iso9660::detail {
namespace {

constexpr std::byte kFlagDirectory{0x02};
constexpr std::byte kFlagMultiExtent{0x80};

std::unexpected<std::string> parse_error(std::string detail) { return std::unexpected("Parse error: " + detail); }

// A version number as an unsigned 16-bit decimal with an optional leading '+', read digit
// by digit so that the first fault found is the one reported.
std::expected<std::uint16_t, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected("invalid digit found in string");
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 0xFFFF) return std::unexpected("number too large to fit in target type");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<RawRecord, std::string> parse_record(std::span<const std::byte> bytes) {
  if (bytes.empty()) return parse_error("directory record expected");
  const std::size_t length = std::to_integer<std::size_t>(bytes[0]);
  if (length < kRecordFixedPart + 1) return parse_error(qlb::format("directory record of {} bytes is too short", length));
  if (length > bytes.size())
    return parse_error(
        qlb::format("directory record of {} bytes runs past the {} bytes left in its block", length, bytes.size()));
  const std::size_t identifier_length = std::to_integer<std::size_t>(bytes[32]);
  if (identifier_length == 0) return parse_error("directory record without an identifier");
  if (kRecordFixedPart + identifier_length > length)
    return parse_error(
        qlb::format("identifier of {} bytes runs past its directory record of {} bytes", identifier_length, length));

  RawRecord record;
  record.length = length;
  // The data starts after the extended attribute record, which takes whole logical blocks.
  record.extent.first_block = std::uint64_t{le32(bytes, 2)} + std::to_integer<std::uint64_t>(bytes[1]);
  record.extent.length = le32(bytes, 10);
  record.is_dir = (bytes[25] & kFlagDirectory) != std::byte{0};
  record.more_extents = (bytes[25] & kFlagMultiExtent) != std::byte{0};
  record.identifier = std::string_view(reinterpret_cast<const char*>(bytes.data()) + kRecordFixedPart, identifier_length);
  return record;
}

std::expected<std::string, std::string> record_name(std::string_view identifier, bool is_dir) {
  // The one-byte identifiers 0x00 and 0x01 are reserved for the folder itself and its parent.
  if (identifier == std::string_view("\0", 1)) return std::string(".");
  if (identifier == "\x01") return std::string("..");
  // A NUL inside a name would cut the path short at the system call; no valid image has one.
  if (identifier.find('\0') != std::string_view::npos)
    return parse_error(qlb::format("identifier '{}' holds a NUL byte", charset::utf8_lossy(identifier)));
  if (!charset::is_valid_utf8(identifier))
    return std::unexpected("UTF8 error: invalid utf-8 in identifier '" + charset::utf8_lossy(identifier) + "'");
  if (is_dir) return std::string(identifier);

  std::string_view name = identifier;
  if (const auto semicolon = name.rfind(';'); semicolon != std::string_view::npos) {
    if (auto version = parse_version(name.substr(semicolon + 1)); !version)
      return std::unexpected("Int parse error: " + version.error());
    name = name.substr(0, semicolon);
  }
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return std::string(name);
}

std::string short_read_error(std::size_t asked, std::size_t got) {
  return qlb::format("Reading '{}' bytes block returned '{}' bytes", asked, got);
}

}  // namespace qlb::iso9660::detail
