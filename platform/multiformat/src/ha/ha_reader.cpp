/*
 * Reads HA archives by listing all members at open time and decoding each on request. read_members
 * checks the "HA" mark, then walks headers from byte 4. For each header it reads a window, finds
 * the two NUL-ended texts and the machine-data length, and records the method, sizes, CRC and data
 * offset before skipping the packed data. The member count stored after the mark is then checked
 * to catch a cut archive. HaReader::unpack picks the ASC or HSC decoder or a plain copy by method,
 * under a CRC-32 check.
 */
#include "ha_reader.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "../dos_text.hpp"
#include "../member_list_reader.hpp"
#include "quillbark/codecs/ha_asc.hpp"
#include "quillbark/codecs/ha_hsc.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

// Method numbers from the low four bits of a header's first byte.
constexpr unsigned kStored = 0;
constexpr unsigned kAsc = 1;
constexpr unsigned kHsc = 2;
constexpr unsigned kFolder = 14;
constexpr unsigned kSpecial = 15;
// Bytes before the folder text: method byte, then packed size, original size and CRC, plus fields
// not read here.
constexpr std::size_t kFixed = 17;
// A header is its 17 fixed bytes, two NUL-ended texts and at most 255 bytes of
// machine data; one that has not ended within this window is damaged.
constexpr std::size_t kHeaderWindow = 8 * 1024;

std::unexpected<std::string> damaged() { return std::unexpected(std::string("An HA member header is damaged")); }

// The folder part uses 0xFF between components.
std::string ha_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  std::replace(path.begin(), path.end(), '\xFF', '/');
  // Folder "A\xFFB" with name "C" gives "A/B/C" before dos_name; an empty folder adds no slash.
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return dos_name(path + std::string(name));
}

std::expected<std::vector<ListedMember>, std::string> read_members(const ArchiveFile& file) {
  std::vector<unsigned char> head(4);
  auto got = file.read_exact(0, head);
  if (!got) return std::unexpected(got.error());
  if (!*got || head[0] != 'H' || head[1] != 'A') return std::unexpected(std::string("The file is not an HA archive"));
  std::vector<ListedMember> members;
  std::uint64_t at = 4;
  std::vector<unsigned char> window(kHeaderWindow);
  while (at < file.length()) {
    // Near the end of the file fewer bytes than the window come back, and h covers only those.
    auto read = file.read_at(at, window);
    if (!read) return std::unexpected(read.error());
    std::span<const unsigned char> h(window.data(), *read);
    // The fixed bytes plus two NULs and the machine-length byte are the least a header can be.
    if (h.size() < kFixed + 3) return std::unexpected(std::string("The HA archive is cut short (a header runs past the end)"));
    auto text_end = [&](std::size_t from) -> std::optional<std::size_t> {
      auto nul = std::find(h.begin() + static_cast<std::ptrdiff_t>(from), h.end(), 0);
      if (nul == h.end()) return std::nullopt;
      return static_cast<std::size_t>(nul - h.begin());
    };
    auto folder_end = text_end(kFixed);
    if (!folder_end) return damaged();
    auto name_end = text_end(*folder_end + 1);
    if (!name_end || *name_end + 1 >= h.size()) return damaged();
    const std::size_t machine = h[*name_end + 1];
    // With an empty folder, the folder NUL sits at 17; a name "X" ends at 19 and a machine length
    // of 0 at 20 gives a 21-byte header.
    const std::size_t header_size = *name_end + 2 + machine;
    if (header_size > h.size()) return std::unexpected(std::string("The HA archive is cut short (a header runs past the end)"));

    ListedMember m;
    m.method = h[0] & 0x0F;
    // Packed size at 1, original size at 5 and CRC at 9, each 32-bit little-endian.
    const std::uint32_t packed = le32(h, 1);
    m.header.size = le32(h, 5);
    m.header.size_known = true;
    m.check = le32(h, 9);
    auto text = [&](std::size_t from, std::size_t to) {
      return std::string_view(reinterpret_cast<const char*>(h.data() + from), to - from);
    };
    m.header.name = ha_path(text(kFixed, *folder_end), text(*folder_end + 1, *name_end));
    m.header.compressed = packed;
    m.data = at + header_size;
    if (m.method == kFolder) {
      m.header.kind = EntryKind::Folder;
      m.header.size = 0;
    } else if (m.method == kSpecial) {
      m.header.kind = EntryKind::Other;
    } else if (m.method > kHsc) {
      return std::unexpected(qlb::format("'{}' uses HA method {}, which does not exist", m.header.name, m.method));
    }
    if (m.method == kStored && packed != m.header.size) return damaged();
    // m.data cannot exceed the file length here, since the header was read from inside the file,
    // so the subtraction does not wrap.
    if (packed > file.length() - m.data)
      return std::unexpected(qlb::format("The data of '{}' runs past the end of the archive", m.header.name));
    at = m.data + packed;
    members.push_back(std::move(m));
  }
  // No marker ends an HA archive; the count in its header tells a cut one apart.
  if (members.size() < le16(head, 2))
    return std::unexpected(qlb::format("The HA archive is cut short (it holds {} of its {} members)", members.size(),
                                       le16(head, 2)));
  return members;
}

class HaReader final : public MemberListReader {
 public:
  using MemberListReader::MemberListReader;

 private:
  std::expected<void, std::string> unpack(const ListedMember& m, const codecs::ByteSink& sink) override {
    return unpack_crc32_checked(m, sink, [&](const codecs::ByteSink& checked) {
      auto source = file().range(m.data, m.header.compressed);
      // Every method other than ASC and HSC, stored included, is copied as is for the member's
      // size.
      return m.method == kAsc   ? codecs::ha_asc_decode(source, checked, m.header.size)
             : m.method == kHsc ? codecs::ha_hsc_decode(source, checked, m.header.size)
                                : copy_stored(file(), m.data, m.header.size, checked);
    });
  }
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_ha(const OpenRequest& request) {
  return open_member_list<HaReader>(request, read_members);
}

}  // namespace qlb::multiformat
