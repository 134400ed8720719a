// SpartaDOS: every file and folder is a chain of sector maps listing its data
// sectors in order; a folder is a file of 23-byte entries, the first describing
// the folder itself.
#include "atr_filesystems.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::atr {
namespace {

constexpr std::size_t kEntry = 23;
constexpr int kMaxDepth = 16;
// Far above what a real folder holds; keeps a hostile length from pulling in
// megabytes per folder level.
constexpr std::uint64_t kMaxFolderBytes = 1 << 20;

unsigned u16(std::span<const unsigned char> d, std::size_t at) { return d[at] | (d[at + 1] << 8); }

struct Walk {
  const AtrImage& image;
  std::vector<DiskFile>& out;
  std::vector<bool> folder_seen;
  std::uint64_t budget;

  // The ranges of the first `size` bytes reached through the map chain at `map`.
  std::expected<std::vector<disk::Extent>, std::string> pieces(const std::string& name, std::uint32_t map,
                                                               std::uint64_t size) {
    std::vector<disk::Extent> result;
    std::vector<bool> seen(image.sector_count() + 1, false);
    std::uint64_t left = size;
    while (left > 0) {
      if (map == 0) return std::unexpected(qlb::format("'{}' ends {} bytes short of its size", name, left));
      const auto m = image.sector(map);
      if (!m) return std::unexpected(qlb::format("'{}' has a sector map at {}, outside the disk", name, map));
      if (seen[map]) return std::unexpected(qlb::format("'{}' has a sector map chain that loops at sector {}", name, map));
      seen[map] = true;
      for (std::size_t at = 4; at + 1 < m->size() && left > 0; at += 2) {
        const std::uint32_t s = u16(*m, at);
        std::uint32_t length = image.sector_size();
        if (s != 0) {
          const auto d = image.sector(s);
          if (!d) return std::unexpected(qlb::format("'{}' lists sector {}, which is outside the disk", name, s));
          length = static_cast<std::uint32_t>(d->size());
        }
        if (budget-- == 0) return std::unexpected(std::string(kTooManyPieces));
        const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, left));
        if (s == 0)
          disk::add_zeros(result, take);
        else
          disk::add_extent(result, image.offset(s), take);
        left -= take;
      }
      map = u16(*m, 0);
    }
    return result;
  }

  std::string contents(const std::vector<disk::Extent>& extents) {
    std::string bytes;
    for (const auto& e : extents) {
      if (e.zeros) {
        bytes.append(e.length, '\0');
        continue;
      }
      const auto d = image.bytes(e.offset, e.length);
      bytes.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    return bytes;
  }

  std::expected<void, std::string> folder(std::uint32_t map, const std::string& prefix, int depth) {
    if (depth > kMaxDepth) return std::unexpected(qlb::format("Folders on the disk nest deeper than {}", kMaxDepth));
    if (map == 0 || map > image.sector_count()) return std::unexpected(qlb::format("A folder map at sector {} is outside the disk", map));
    if (folder_seen[map]) return std::unexpected(qlb::format("The disk folders loop at sector {}", map));
    folder_seen[map] = true;
    const std::string label = prefix.empty() ? std::string("The root folder") : prefix;
    auto head = pieces(label, map, kEntry);
    if (!head) return std::unexpected(head.error());
    const auto first = contents(*head);
    const auto* b = reinterpret_cast<const unsigned char*>(first.data());
    const std::uint64_t length = b[3] | (b[4] << 8) | (std::uint64_t{b[5]} << 16);
    if (length > kMaxFolderBytes) return std::unexpected(qlb::format("{} claims {} bytes, more than a folder holds", label, length));
    auto all = pieces(label, map, std::max<std::uint64_t>(length, kEntry));
    if (!all) return std::unexpected(all.error());
    const auto bytes = contents(*all);
    const std::span<const unsigned char> dir(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    for (std::size_t at = kEntry; at + kEntry <= dir.size(); at += kEntry) {
      const auto e = dir.subspan(at, kEntry);
      const unsigned status = e[0];
      if (status == 0) break;
      if ((status & 0x10) || !(status & 0x08)) continue;  // deleted or unused
      DiskFile entry;
      entry.name = prefix + atascii_8_3_name(e.subspan(6, 11));
      const std::uint32_t first_map = u16(e, 1);
      if (status & 0x20) {
        entry.kind = EntryKind::Folder;
        out.push_back(entry);
        if (auto r = folder(first_map, entry.name + "/", depth + 1); !r) return r;
        continue;
      }
      entry.size = e[3] | (e[4] << 8) | (std::uint64_t{e[5]} << 16);
      auto ps = pieces(entry.name, first_map, entry.size);
      if (!ps) return std::unexpected(ps.error());
      entry.extents = std::move(*ps);
      out.push_back(std::move(entry));
    }
    return {};
  }
};

}  // namespace

std::expected<void, std::string> walk_sparta(const AtrImage& image, std::vector<DiskFile>& out) {
  const auto boot = image.sector(1);
  if (!boot) return std::unexpected(std::string("ATR image has no boot sector"));
  Walk walk{image, out, std::vector<bool>(image.sector_count() + 1, false), piece_budget(image)};
  return walk.folder(u16(*boot, 9), "", 0);
}

std::uint64_t piece_budget(const AtrImage& image) { return 4 * std::uint64_t{image.sector_count()} + 256; }

std::expected<std::vector<DiskFile>, std::string> read_atr_directory(const AtrImage& image) {
  std::vector<DiskFile> entries;
  const auto boot = image.sector(1);
  if (!boot) return std::unexpected(std::string("ATR image has no boot sector"));
  auto walked = (*boot)[7] == 0x80 ? walk_sparta(image, entries) : walk_dos2(image, entries);
  if (!walked) return std::unexpected(walked.error());
  return entries;
}

}  // namespace qlb::multiformat::atr
