/*
 * Reads the member list of an ARC or PAK archive by stepping from header to header: each header
 * starts with 0x1A and a method byte, and the next header follows the member's packed data. A
 * subdirectory member (method 30) pushes a level that ends where its data ends and carries its
 * name as a prefix, so the headers inside it become nested members. Its end marker, or reaching
 * its end, pops that level. After the top-level end marker, a 0xFE byte starts a PAK trailer whose
 * folder records put a path in front of top-level files by their number. Member memory is counted
 * against memory_limit.
 */
#include "arc_directory.hpp"

#include <array>

#include "../dos_text.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::arc {
namespace {

constexpr unsigned char kMarker = 0x1A;
constexpr std::size_t kHeaderSize = 29;
constexpr std::size_t kOldHeaderSize = 25;  // method 1 records no original size
constexpr std::uint8_t kSubdirectory = 30;
constexpr std::uint8_t kSubdirectoryEnd = 31;
constexpr std::size_t kMaxNesting = 24;
// A self-extracting .COM file puts a few bytes of code before the first header.
constexpr std::size_t kMaxLead = 3;

bool is_info_item(std::uint8_t method) { return method >= 20 && method <= 29; }

std::unexpected<std::string> damaged(std::uint64_t at) {
  return std::unexpected(qlb::format("The ARC archive is damaged (no member header at offset {})", at));
}

// The PAK trailer: records FE, type, member number (from 1), length, data; type 0 ends it.
std::expected<void, std::string> apply_pak_trailer(const ArchiveFile& file, std::uint64_t at, Directory& dir,
                                                   const std::vector<std::size_t>& files) {
  while (at < file.length()) {
    std::array<unsigned char, 8> head{};
    auto got = file.read_at(at, head);
    if (!got) return std::unexpected(got.error());
    // Each record has an 8-byte head: FE, a type byte, a little-endian member number at 2 and a
    // length at 4.
    if (*got < 2 || head[0] != 0xFE) return std::unexpected(std::string("The PAK trailer is damaged"));
    if (head[1] == 0) return {};
    if (*got < 8) return std::unexpected(std::string("The PAK trailer is cut short"));
    std::uint16_t number = le16(head, 2);
    std::uint32_t length = le32(head, 4);
    at += 8;
    // The length is checked against the bytes that remain before the record is read or skipped.
    if (length > file.length() - at) return std::unexpected(std::string("The PAK trailer is cut short"));
    // Only type 2 (folder) records with a valid number and a length of 1 to 4096 are applied;
    // other records are skipped by their length.
    if (head[1] == 2 && number >= 1 && number <= files.size() && length > 0 && length <= 4096) {
      std::vector<unsigned char> path(length);
      auto read = file.read_exact(at, path);
      if (!read) return std::unexpected(read.error());
      std::string folder = dos_name(path);
      // A separator is added unless the folder already ends in one, so "SRC" and "SRC\" both give
      // a single separator.
      if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '/';
      auto& member = dir.members[files[number - 1]];
      member.name = folder + member.name;
    }
    at += length;
  }
  return {};
}

}  // namespace

std::expected<Directory, std::string> read_directory(const ArchiveFile& file, std::uint64_t memory_limit) {
  std::array<unsigned char, kHeaderSize> head{};
  // Only kMaxLead + 1 = 4 bytes are read, so the marker must be among them, after at most 3 lead
  // bytes.
  auto lead = file.read_at(0, std::span<unsigned char>(head).first(kMaxLead + 1));
  if (!lead) return std::unexpected(lead.error());
  std::uint64_t at = 0;
  while (at < *lead && head[at] != kMarker) ++at;
  if (at == *lead) return std::unexpected(std::string("The file is not an ARC archive"));

  Directory dir;
  std::uint64_t held = 0;  // what the member list takes
  std::vector<std::size_t> top_files;  // positions of the top-level files, which a PAK trailer numbers
  struct Level { std::uint64_t end; std::string prefix; };
  // The bottom level spans the whole file with no prefix and is never popped.
  std::vector<Level> levels{{file.length(), ""}};
  for (;;) {
    if (levels.size() > 1 && at >= levels.back().end) {
      levels.pop_back();
      continue;
    }
    auto got = file.read_at(at, head);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) {
      if (levels.size() > 1) {  // a subdirectory that ran to its end without an end marker
        at = levels.back().end;
        levels.pop_back();
        continue;
      }
      return std::unexpected(std::string("The ARC archive is cut short (its end marker is missing)"));
    }
    if (head[0] != kMarker) return damaged(at);
    if (*got < 2) return std::unexpected(std::string("The ARC archive is cut short (its end marker is missing)"));
    std::uint8_t method = head[1];
    // Method 0 and method 31 act alike. At the top level either one ends the walk; in a
    // subdirectory either one closes it, and an early marker skips on to the level's recorded end.
    if (method == 0 || method == kSubdirectoryEnd) {
      at += 2;
      if (levels.size() == 1) break;
      at = std::max(at, levels.back().end);
      levels.pop_back();
      continue;
    }
    // A method 1 header is 25 bytes and stores no original size, so size is taken to be packed.
    std::size_t header_size = method == 1 ? kOldHeaderSize : kHeaderSize;
    if (*got < header_size) return std::unexpected(std::string("The ARC archive is cut short (in a member header)"));
    Member m;
    m.method = method;
    // The name takes 13 bytes from offset 2, packed is at 15, crc at 23 and size at 25.
    m.name = levels.back().prefix + dos_name(std::span<const unsigned char>(head).subspan(2, 13));
    m.packed = le32(head, 15);
    m.crc = le16(head, 23);
    m.size = method == 1 ? m.packed : le32(head, 25);
    m.data = at + header_size;
    // For example, a level ending at 100 with data at 90 leaves room for 10 bytes, so a packed
    // size of 20 fails; data past the end leaves no room at all.
    if (m.packed > levels.back().end - std::min(levels.back().end, m.data))
      return std::unexpected(qlb::format("The data of '{}' runs past the end of the archive", m.name));
    if (method == kSubdirectory) {
      // The data of a subdirectory member is an archive of its own.
      if (levels.size() > kMaxNesting) return std::unexpected(std::string("The ARC archive nests its folders too deeply"));
      m.folder = true;
      held += sizeof(Member) + m.name.size();
      if (held > memory_limit)
        return std::unexpected(qlb::format("The ARC archive lists more members than {} bytes of memory can hold", memory_limit));
      levels.push_back({m.data + m.packed, m.name + "/"});
      dir.members.push_back(std::move(m));
      // The walk continues at the subdirectory's data, which is its first nested header.
      at = dir.members.back().data;
      continue;
    }
    at = m.data + m.packed;
    // Info items are skipped entirely and take no number, so PAK numbers count only files.
    if (is_info_item(method)) continue;  // ARC 6 notes on the archive, a file or the system
    // A PAK trailer numbers only top-level files, in order, so their positions in members are kept
    // here.
    if (levels.size() == 1) top_files.push_back(dir.members.size());
    held += sizeof(Member) + sizeof(std::size_t) + m.name.size();
    if (held > memory_limit)
      return std::unexpected(qlb::format("The ARC archive lists more members than {} bytes of memory can hold", memory_limit));
    dir.members.push_back(std::move(m));
  }
  std::array<unsigned char, 1> trailer{};
  auto more = file.read_at(at, trailer);
  if (!more) return std::unexpected(more.error());
  // A trailer is looked for only when one byte is read and it is 0xFE.
  if (*more == 1 && trailer[0] == 0xFE) {
    dir.pak = true;
    if (auto applied = apply_pak_trailer(file, at, dir, top_files); !applied) return std::unexpected(applied.error());
  }
  return dir;
}

}  // namespace qlb::multiformat::arc
