/*
 * Parses the two fixed UC2 headers and the unpacked directory. parse_uc2_headers validates the
 * 29-byte start of the file and yields the directory offset, its check and the version needed.
 * parse_uc2_compress and parse_location fill a Uc2Stream from COMPRESS and LOCATION fields.
 * parse_uc2_directory walks the records with a bounds-checked Cursor, builds each entry's path
 * from a map of folder indices to paths, and charges every stored entry against a memory budget; a
 * long name found in the tags replaces the 8.3 name.
 */
#include "uc2_directory.hpp"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "../dos_text.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::uint32_t kLengthCheck = 0x01B2C3D4;
constexpr unsigned kFolderRecord = 1, kFileRecord = 2, kMasterRecord = 3, kEndRecord = 4;
constexpr std::size_t kOsMeta = 22, kCompress = 10, kLocation = 8, kMasMeta = 20;
constexpr std::size_t kTagHead = 21;
constexpr std::string_view kLongNameTag = "AIP:Win95 LongN";
// UC2 stops at version 2.02 of the layout; 2.03 is the "PCP" variant.
constexpr std::uint16_t kPcpVersion = 203;

std::unexpected<std::string> damaged(const char* why) {
  return std::unexpected(qlb::format("The UC2 directory is damaged ({})", why));
}

// Reads the records front to back; every read checks what is left first.
class Cursor {
 public:
  // take checks no bounds; callers call has first, which keeps at_ within bytes_, so the
  // subtraction in has never wraps.
  explicit Cursor(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  bool has(std::size_t n) const { return n <= bytes_.size() - at_; }
  std::span<const unsigned char> take(std::size_t n) {
    auto part = bytes_.subspan(at_, n);
    at_ += n;
    return part;
  }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t at_ = 0;
};

// A LOCATION field: the 32-bit volume number at 0 and the 32-bit offset at 4.
Uc2Stream parse_location(Uc2Stream stream, std::span<const unsigned char> b) {
  stream.volume = le32(b, 0);
  stream.offset = le32(b, 4);
  return stream;
}

// The 8.3 name as the DOS directory held it: eight and three characters padded with spaces.
std::string short_name(std::span<const unsigned char> raw) {
  // Cuts at the first NUL, then drops trailing spaces: "README" followed by two spaces becomes
  // "README".
  auto trimmed = [](std::span<const unsigned char> part) {
    std::string_view s(reinterpret_cast<const char*>(part.data()), part.size());
    s = s.substr(0, s.find('\0'));
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
  };
  std::string base = trimmed(raw.first(8)), extension = trimmed(raw.subspan(8, 3));
  // With no extension the dot is left out: "MAKEFILE" plus three spaces gives "MAKEFILE", while
  // "README" and "TXT" give "README.TXT".
  return dos_name(extension.empty() ? base : base + "." + extension);
}

// The long name among the record's tags, if it has one that is not empty.
std::expected<std::optional<std::string>, std::string> read_tags(Cursor& c) {
  std::optional<std::string> long_name;
  // Tags repeat while byte 20 of each 21-byte head is nonzero. The head holds a 16-byte NUL-padded
  // tag name and the 32-bit data size at 16. Every tag's data is consumed, even when it is not the
  // long name, so the cursor ends just after the record.
  for (bool more = true; more;) {
    if (!c.has(kTagHead)) return damaged("a tag runs past its end");
    auto head = c.take(kTagHead);
    const std::uint32_t size = le32(head, 16);
    more = head[20] != 0;
    if (!c.has(size)) return damaged("a tag runs past its end");
    auto data = c.take(size);
    std::string_view tag(reinterpret_cast<const char*>(head.data()), 16);
    tag = tag.substr(0, tag.find('\0'));
    if (tag == kLongNameTag) {
      std::string name = dos_name(data);
      // An empty long name leaves the short name in place; a later long-name tag replaces an
      // earlier one.
      if (!name.empty()) long_name = std::move(name);
    }
  }
  return long_name;
}

}  // namespace

std::expected<Uc2Headers, std::string> parse_uc2_headers(std::span<const unsigned char> head, std::uint64_t length) {
  if (head.size() < 4 || head[0] != 'U' || head[1] != 'C' || head[2] != '2' || head[3] != 0x1A)
    return std::unexpected(std::string("The file is not a UC2 archive"));
  if (head.size() < kUc2HeadersSize) return std::unexpected(std::string("The UC2 archive is cut short (its headers run past the end)"));
  // The 32-bit values at 4 and 8 must differ by exactly kLengthCheck, modulo 2^32.
  if (le32(head, 8) != static_cast<std::uint32_t>(le32(head, 4) + kLengthCheck))
    return std::unexpected(std::string("The UC2 archive header is damaged"));
  Uc2Headers h;
  // Fixed offsets: volume at 13, directory offset at 17, its check at 21, version needed at 26.
  const std::uint32_t volume = le32(head, 13);
  h.directory_offset = le32(head, 17);
  h.directory_check = le16(head, 21);
  h.version_needed = le16(head, 26);
  if (h.version_needed == kPcpVersion)
    return std::unexpected(std::string("The UC2 archive needs UC2 version 2.03 (\"PCP\"), whose layout cannot be read"));
  // A version above 2.03 is printed from its number: 204 gives "2.04" and 312 gives "3.12".
  if (h.version_needed > kPcpVersion)
    return std::unexpected(qlb::format("The UC2 archive needs UC2 version {}.{}{}, whose layout cannot be read",
                                       h.version_needed / 100, h.version_needed % 100 / 10, h.version_needed % 10));
  if (volume != 1) return std::unexpected(std::string("The UC2 archive is one part of a volume set, which cannot be read"));
  // The directory must start after the headers and leave room for its 10-byte COMPRESS record.
  if (h.directory_offset < kUc2HeadersSize || h.directory_offset > length || length - h.directory_offset < kCompress)
    return std::unexpected(std::string("The UC2 archive is cut short (its directory lies past the end)"));
  return h;
}

// A COMPRESS record: packed size at 0, method at 4 and master at 6. Volume and offset stay 0 until
// parse_location or the caller sets them.
Uc2Stream parse_uc2_compress(std::span<const unsigned char> b) {
  Uc2Stream s;
  s.packed = le32(b, 0);
  s.method = le16(b, 4);
  s.master = le32(b, 6);
  return s;
}

std::expected<Uc2Directory, std::string> parse_uc2_directory(std::span<const unsigned char> bytes, std::uint64_t budget) {
  Uc2Directory dir;
  std::uint64_t used = 0;
  // Adds first, then compares, so the charge that crosses the budget is the one refused.
  auto spend = [&](std::uint64_t n) { return (used += n) <= budget; };
  auto too_large = [&] {
    return std::unexpected(qlb::format("The UC2 directory needs more than the memory limit of {} bytes", budget));
  };
  // A parent index of 0 means the top level and is never a key here.
  std::unordered_map<std::uint32_t, std::string> folders;  // folder index -> its path
  std::unordered_set<std::uint32_t> master_ids;
  Cursor c(bytes);
  for (;;) {
    // Running out of bytes before a type-4 record counts as damage.
    if (!c.has(1)) return damaged("it has no end record");
    const unsigned type = c.take(1)[0];
    // What follows the end record (a volume label and serial numbers) names nothing we list.
    if (type == kEndRecord) return dir;
    if (type == kMasterRecord) {
      // 38 bytes: 20 of master data (id at 0, length at 16, check at 18), then COMPRESS and
      // LOCATION.
      if (!c.has(kMasMeta + kCompress + kLocation)) return damaged("a record runs past its end");
      auto b = c.take(kMasMeta + kCompress + kLocation);
      Uc2Master m;
      m.id = le32(b, 0);
      m.length = le16(b, 16);
      m.check = le16(b, 18);
      m.stream = parse_location(parse_uc2_compress(b.subspan(kMasMeta)), b.subspan(kMasMeta + kCompress));
      // 0 and 1 are the built-in dictionary and the zeros; a file names a master by its id alone.
      if (m.id < 2 || !master_ids.insert(m.id).second) return damaged("a master's number is taken twice");
      if (m.stream.volume != 1) return damaged("a master lies in another part of a volume set");
      if (!spend(sizeof(Uc2Master) * 2)) return too_large();
      dir.masters.push_back(m);
      continue;
    }
    if (type != kFolderRecord && type != kFileRecord) return damaged("a record of an unknown type");
    // A folder record has 26 fixed bytes, ending in its own index. A file record has 46, ending in
    // size, check, COMPRESS and LOCATION.
    const std::size_t fixed = kOsMeta + (type == kFolderRecord ? 4 : 6 + kCompress + kLocation);
    if (!c.has(fixed)) return damaged("a record runs past its end");
    auto b = c.take(fixed);
    const std::uint32_t parent = le32(b, 0);
    // The 8.3 name is the 11 bytes at offset 9, and a nonzero byte 21 says tags follow the fixed
    // part.
    std::string name = short_name(b.subspan(9, 11));
    if (b[21] != 0) {
      auto tags = read_tags(c);
      if (!tags) return std::unexpected(tags.error());
      if (*tags) name = std::move(**tags);
    }
    Uc2Item item;
    if (parent != 0) {
      auto up = folders.find(parent);
      // A parent must already be in the map, so every path is built from folders listed earlier.
      if (up == folders.end()) return damaged("an entry names a folder that comes after it or not at all");
      item.path = up->second + "/";
    }
    item.path += name;
    if (type == kFolderRecord) {
      item.folder = true;
      const std::uint32_t index = le32(b, kOsMeta);
      // Index 0 would mean the top level, so it is refused along with repeated indices.
      if (index == 0 || !folders.emplace(index, item.path).second) return damaged("a folder's number is taken twice");
    } else {
      item.size = le32(b, kOsMeta);
      item.check = le16(b, kOsMeta + 4);
      item.stream = parse_location(parse_uc2_compress(b.subspan(kOsMeta + 6)), b.subspan(kOsMeta + 6 + kCompress));
      if (item.stream.volume != 1) return damaged("a file lies in another part of a volume set");
    }
    // Twice: the folder map keeps a copy of a folder's path, the caller one of every entry.
    if (!spend(2 * (sizeof(Uc2Item) + item.path.size()))) return too_large();
    dir.items.push_back(std::move(item));
  }
}

}  // namespace qlb::multiformat
