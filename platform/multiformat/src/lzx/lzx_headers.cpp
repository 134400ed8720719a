#include "lzx_headers.hpp"

#include <zlib.h>

#include <array>

#include "quillbark/common/charset.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::lzx {
namespace {

std::uint32_t le32(const unsigned char* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

std::string latin1(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (const unsigned char c : bytes) charset::append_utf8(out, c);
  return out;
}

}  // namespace

std::expected<Archive, std::string> read_headers(const ArchiveFile& file) {
  std::array<unsigned char, 10> top{};
  auto got = file.read_exact(0, top);
  if (!got) return std::unexpected(got.error());
  if (!*got || top[0] != 'L' || top[1] != 'Z' || top[2] != 'X')
    return std::unexpected(std::string("The file is not an LZX archive"));
  Archive a;
  std::vector<std::size_t> pending;  // members of a merged group whose data is still to come
  std::uint64_t at = 10;
  while (at < file.length()) {
    std::array<unsigned char, 31> h{};
    got = file.read_exact(at, h);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(qlb::format("LZX archive is cut short: a header at byte {} ends early", at));
    std::vector<unsigned char> text(std::size_t{h[30]} + h[14]);
    got = file.read_exact(at + 31, text);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(qlb::format("LZX archive is cut short: a name at byte {} ends early", at + 31));
    const std::vector<unsigned char> raw_name(text.begin(), text.begin() + h[30]);
    std::string name = latin1(raw_name);

    std::array<unsigned char, 31> zeroed = h;
    std::fill_n(zeroed.begin() + 26, 4, 0);
    uLong crc = crc32(0, zeroed.data(), zeroed.size());
    crc = crc32(crc, text.data(), static_cast<uInt>(text.size()));
    if (crc != le32(&h[26])) return std::unexpected(qlb::format("The header of '{}' fails its CRC", name));

    Member m;
    m.method = h[11];
    m.crc = le32(&h[22]);
    m.header.size = le32(&h[2]);
    m.header.size_known = true;
    const std::uint64_t packed = le32(&h[6]);
    at += 31 + text.size();
    if (packed > file.length() - at)
      return std::unexpected(qlb::format("LZX archive is cut short: the data of '{}' runs past its end", name));
    if (!name.empty() && name.back() == '/') {
      name.pop_back();
      m.header.kind = EntryKind::Folder;
      m.header.size = 0;
    }
    m.header.name = std::move(name);
    if (m.method == 2 && m.header.kind == EntryKind::File) {
      pending.push_back(a.members.size());
      if (packed > 0) {
        // The last member of a group carries the packed size of the whole group.
        a.groups.push_back(Group{at, packed});
        std::uint64_t start = 0;
        a.members.push_back(std::move(m));
        for (const std::size_t i : pending) {
          a.members[i].group = a.groups.size() - 1;
          a.members[i].start = start;
          a.members[i].header.compressed = 0;
          start += a.members[i].header.size;
        }
        a.members.back().header.compressed = packed;
        pending.clear();
      } else {
        a.members.push_back(std::move(m));
      }
    } else {
      m.data = at;
      m.header.compressed = packed;
      a.members.push_back(std::move(m));
    }
    at += packed;
  }
  if (!pending.empty())
    return std::unexpected(qlb::format("LZX archive is cut short: the merged group of '{}' has no data",
                                       a.members[pending.front()].header.name));
  return a;
}

}  // namespace qlb::multiformat::lzx
