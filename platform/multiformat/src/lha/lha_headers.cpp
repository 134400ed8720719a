#include "lha_headers.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "../dos_text.hpp"
#include "lha_names.hpp"
#include "quillbark/common/crc16.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::lha {
namespace {

// Extended headers are small; more than this for one entry is damage, not data.
constexpr std::uint64_t kMaxHeaderBytes = 1 << 20;
// Self-extracting programs put their code before the first header.
constexpr std::uint64_t kSfxSearch = 256 * 1024;

std::unexpected<std::string> damaged(std::uint64_t at, const char* why) {
  return std::unexpected(qlb::format("The LHA header at offset {} is damaged ({})", at, why));
}

bool is_method(std::span<const unsigned char> m) {
  return m.size() >= 5 && m[0] == '-' && m[1] == 'l' && (m[2] == 'h' || m[2] == 'z') && m[4] == '-';
}

std::uint64_t le64(std::span<const unsigned char> b, std::size_t at) {
  return le32(b, at) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

struct Names {
  std::string file, folder;
  bool file_set = false;
};

// One extended header's body (without its type byte and the next size).
void apply_extension(unsigned type, std::span<const unsigned char> body, Header& h, Names& names, bool& sizes64,
                     std::optional<std::uint16_t>& crc_field) {
  auto text = [&] { return std::string(reinterpret_cast<const char*>(body.data()), body.size()); };
  switch (type) {
    case 0x00:
      if (body.size() >= 2) crc_field = le16(body, 0);
      break;
    case 0x01:
      names.file = text();
      names.file_set = true;
      break;
    case 0x02:
      names.folder = text();
      break;
    case 0x42:  // 64-bit sizes
      if (body.size() >= 16) {
        h.packed = le64(body, 0);
        h.size = le64(body, 8);
        sizes64 = true;
      }
      break;
    case 0x50:
      if (body.size() >= 2) h.unix_mode = le16(body, 0);
      break;
    default:
      break;
  }
}

// MS-DOS, OS/2, Atari and CP/M writers store names in capitals, the systems'
// own spelling of names that are not case-sensitive; such a name is shown in
// lower case, as the Unix readers of LHA show it, while a name with any small
// letter (a long name) keeps its case.
std::string shown_case(std::string name, char os) {
  if (os != 0 && os != 'M' && os != '2' && os != 'a' && os != 'C') return name;
  if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return name;
  for (auto& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

}  // namespace

std::expected<std::optional<Header>, std::string> read_header(const ArchiveFile& file, std::uint64_t at) {
  std::array<unsigned char, 32> base{};
  auto got = file.read_at(at, base);
  if (!got) return std::unexpected(got.error());
  if (*got == 0 || base[0] == 0) return std::nullopt;
  if (*got < 7 || !is_method(std::span<const unsigned char>(base).subspan(2, 5))) return damaged(at, "no method");
  if (*got < 22) return std::unexpected(std::string("The LHA archive is cut short (in a header)"));
  Header h;
  h.method.assign(reinterpret_cast<const char*>(base.data() + 2), 5);
  h.level = base[20];
  h.packed = le32(base, 7);
  h.size = le32(base, 11);
  Names names;
  bool sizes64 = false;
  std::optional<std::uint16_t> crc_field;
  std::vector<unsigned char> bytes;  // the whole header, for its checks
  auto load = [&](std::uint64_t length) -> std::expected<bool, std::string> {
    if (length > file.length() - std::min(file.length(), at))
      return std::unexpected(qlb::format("The LHA header at offset {} declares {} bytes, more than the file holds", at, length));
    if (length > kMaxHeaderBytes) return damaged(at, "it is too long");
    bytes.resize(static_cast<std::size_t>(length));
    return file.read_exact(at, bytes);
  };
  auto cut = [] { return std::unexpected(std::string("The LHA archive is cut short (in a header)")); };
  std::uint64_t header_end = 0;   // the end of the base header, where extended headers start
  std::uint64_t ext_size = 0;     // the first extended header's size
  unsigned ext_field = 2;         // the width of extended-header sizes
  std::uint64_t total = 0;        // the whole header's length where the level records it

  if (h.level == 0 || h.level == 1) {
    std::uint64_t base_len = std::uint64_t{base[0]} + 2;
    auto loaded = load(base_len);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return cut();
    unsigned sum = 0;
    for (std::size_t i = 2; i < bytes.size(); ++i) sum += bytes[i];
    if ((sum & 0xFF) != bytes[1]) return damaged(at, "its checksum does not match");
    // The name's length is the 22nd byte: a header that says it is shorter has no name at all.
    if (bytes.size() < 22) return damaged(at, "it is too short");
    std::size_t n = bytes[21];
    if (22 + n + 2 > bytes.size()) return damaged(at, "its name runs past it");
    names.file.assign(reinterpret_cast<const char*>(bytes.data() + 22), n);
    names.file_set = true;
    h.crc = le16(bytes, 22 + n);
    if (bytes.size() > 24 + n) h.os = static_cast<char>(bytes[24 + n]);
    if (h.level == 0) {
      // LHa for Unix appends the system id 'U', a version, the time, the mode and the owner.
      if (h.os == 'U' && bytes.size() >= 24 + n + 8) h.unix_mode = le16(bytes, 24 + n + 6);
      header_end = base_len;
    } else {
      if (bytes.size() < 27 + n) return damaged(at, "it is too short");
      ext_size = le16(bytes, bytes.size() - 2);
      header_end = base_len;
    }
  } else if (h.level == 2) {
    total = le16(base, 0);
    if (total < 26) return damaged(at, "it is too short");
    auto loaded = load(total);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return cut();
    h.crc = le16(bytes, 21);
    h.os = static_cast<char>(bytes[23]);
    ext_size = le16(bytes, 24);
    header_end = 26;
  } else if (h.level == 3) {
    if (*got < 32) return cut();
    if (le16(base, 0) != 4) return damaged(at, "an unknown word size");
    total = le32(base, 24);
    if (total < 32) return damaged(at, "it is too short");
    auto loaded = load(total);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return cut();
    h.crc = le16(bytes, 21);
    h.os = static_cast<char>(bytes[23]);
    ext_size = le32(bytes, 28);
    ext_field = 4;
    header_end = 32;
  } else {
    return damaged(at, "an unknown header level");
  }

  // Extended headers: a type byte, the body, then the next one's size; 0 ends them.
  std::uint64_t ext_at = header_end;  // relative to `at`
  std::uint64_t ext_total = 0;
  while (ext_size != 0 && h.level != 0) {
    auto too_big = [&] {
      return std::unexpected(qlb::format("An extended LHA header at offset {} declares {} bytes, more than its header holds",
                                         at + ext_at, ext_size));
    };
    if (ext_size < 1 + ext_field) return too_big();
    if (h.level == 1) {
      // Level 1 keeps its extended headers outside the base header, counted in the packed size.
      if (ext_at + ext_size > kMaxHeaderBytes) return damaged(at, "its extended headers are too long");
      std::size_t old = bytes.size();
      if (ext_at + ext_size > file.length() - std::min(file.length(), at)) return cut();
      bytes.resize(static_cast<std::size_t>(ext_at + ext_size));
      auto read = file.read_exact(at + old, std::span<unsigned char>(bytes).subspan(old));
      if (!read) return std::unexpected(read.error());
      if (!*read) return cut();
    } else if (ext_at + ext_size > bytes.size()) {
      return too_big();
    }
    auto ext = std::span<const unsigned char>(bytes).subspan(static_cast<std::size_t>(ext_at), static_cast<std::size_t>(ext_size));
    apply_extension(ext[0], ext.subspan(1, ext.size() - 1 - ext_field), h, names, sizes64, crc_field);
    if (ext[0] == 0x00 && ext.size() >= 3) {
      // The header CRC is taken with its own field as zero.
      bytes[static_cast<std::size_t>(ext_at) + 1] = 0;
      bytes[static_cast<std::size_t>(ext_at) + 2] = 0;
    }
    ext_total += ext_size;
    ext_at += ext_size;
    ext_size = ext_field == 4 ? le32(ext, ext.size() - 4) : le16(ext, ext.size() - 2);
  }

  if (h.level == 2 || h.level == 3) {
    if (crc_field && qlb::crc16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) != *crc_field)
      return damaged(at, "its CRC does not match");
    h.data = at + total;
  } else if (h.level == 1) {
    if (!sizes64) {
      if (ext_total > h.packed) return damaged(at, "its extended headers are longer than its data");
      h.packed -= ext_total;
    }
    h.data = at + header_end + ext_total;
  } else {
    h.data = at + header_end;
  }
  if (h.data > file.length() || h.packed > file.length() - h.data)
    return std::unexpected(qlb::format("The data of the entry at offset {} runs past the end of the archive", at));
  h.next = h.data + h.packed;

  std::string folder = names.folder.empty() ? std::string() : decode_name(names.folder, h.os);
  std::string name = names.file.empty() ? std::string() : decode_name(names.file, h.os);
  if (!folder.empty() && folder.back() != '/' && !name.empty()) folder += '/';
  h.name = shown_case(folder + name, h.os);
  // Some writers put a separator before the folder or after it.
  while (!h.name.empty() && h.name.front() == '/') h.name.erase(0, 1);
  while (!h.name.empty() && h.name.back() == '/') h.name.pop_back();
  return h;
}

std::expected<std::uint64_t, std::string> find_first_header(const ArchiveFile& file) {
  auto first = read_header(file, 0);
  if (first) return 0;
  // A self-extractor: look for a header that reads back whole.
  std::uint64_t limit = std::min<std::uint64_t>(file.length(), kSfxSearch);
  std::vector<unsigned char> window(static_cast<std::size_t>(limit));
  auto got = file.read_at(0, window);
  if (!got) return std::unexpected(got.error());
  for (std::size_t i = 1; i + 7 <= *got; ++i) {
    if (!is_method(std::span<const unsigned char>(window).subspan(i + 2, 5))) continue;
    auto h = read_header(file, i);
    if (h && *h) return i;
  }
  return std::unexpected(first.error() == "The LHA header at offset 0 is damaged (no method)"
                             ? std::string("The file is not an LHA archive")
                             : first.error());
}

}  // namespace qlb::multiformat::lha
