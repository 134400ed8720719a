// Atari DOS 2: a fixed 8-sector directory at 361 and files as chains of sectors
// whose last three bytes hold the file number, the link and the bytes used.
#include <string_view>

#include "atr_filesystems.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::atr {
namespace {

constexpr std::uint32_t kRootDirectory = 361;
constexpr std::uint32_t kDirectorySectors = 8;
constexpr int kMaxDepth = 16;

struct Walk {
  const AtrImage& image;
  std::vector<DiskFile>& out;
  std::vector<bool> directory_seen;
  // DOS 2 and 2.5 keep the file number in the link bytes (10-bit links); MyDOS
  // drops it on larger disks and links with all 16 bits.
  bool numbered_links;
  std::uint64_t budget;

  std::expected<void, std::string> file(DiskFile& entry, std::uint32_t first, unsigned number) {
    // Even an empty file holds one sector, so a chain starting at 0 is damage.
    if (first == 0) return std::unexpected(qlb::format("'{}' starts at sector 0, which is outside the disk", entry.name));
    std::vector<bool> seen(image.sector_count() + 1, false);
    for (std::uint32_t s = first; s != 0;) {
      const auto sector = image.sector(s);
      if (!sector) return std::unexpected(qlb::format("'{}' links to sector {}, which is outside the disk", entry.name, s));
      if (seen[s]) return std::unexpected(qlb::format("'{}' has a sector chain that loops at sector {}", entry.name, s));
      seen[s] = true;
      const auto& d = *sector;
      const std::size_t size = d.size();
      const unsigned used = d[size - 1];
      if (used > size - 3) return std::unexpected(qlb::format("'{}' has a damaged sector {}", entry.name, s));
      if (numbered_links && (d[size - 3] >> 2) != number)
        return std::unexpected(qlb::format("'{}' has a sector {} of another file (file number mismatch)", entry.name, s));
      if (budget-- == 0) return std::unexpected(std::string(kTooManyPieces));
      disk::add_extent(entry.extents, image.offset(s), used);
      entry.size += used;
      s = numbered_links ? ((d[size - 3] & 0x03u) << 8) | d[size - 2] : (unsigned{d[size - 3]} << 8) | d[size - 2];
    }
    return {};
  }

  std::expected<void, std::string> directory(std::uint32_t first, const std::string& prefix, int depth) {
    if (depth > kMaxDepth) return std::unexpected(qlb::format("Folders on the disk nest deeper than {}", kMaxDepth));
    for (std::uint32_t i = 0; i < kDirectorySectors; ++i) {
      const std::uint32_t s = first + i;
      const auto sector = image.sector(s);
      if (!sector) return std::unexpected(qlb::format("The disk directory runs past the disk at sector {}", s));
      if (directory_seen[s]) return std::unexpected(qlb::format("The disk directory loops at sector {}", s));
      directory_seen[s] = true;
      for (std::uint32_t slot = 0; slot < 8; ++slot) {
        const auto e = sector->subspan(slot * 16, 16);
        const unsigned flags = e[0];
        if (flags == 0) return {};
        if ((flags & 0x80) || !(flags & 0x40)) continue;  // deleted or unused
        DiskFile entry;
        entry.name = prefix + atascii_8_3_name(e.subspan(5, 11));
        const std::uint32_t start = e[3] | (e[4] << 8);
        if (flags & 0x10) {
          entry.kind = EntryKind::Folder;
          out.push_back(entry);
          if (auto r = directory(start, entry.name + "/", depth + 1); !r) return r;
          continue;
        }
        if (auto r = file(entry, start, i * 8 + slot); !r) return std::unexpected(r.error());
        out.push_back(std::move(entry));
      }
    }
    return {};
  }
};

}  // namespace

std::expected<void, std::string> walk_dos2(const AtrImage& image, std::vector<DiskFile>& out) {
  Walk walk{image, out, std::vector<bool>(image.sector_count() + 1, false), image.sector_count() <= 1040,
            piece_budget(image)};
  return walk.directory(kRootDirectory, "", 0);
}

}  // namespace qlb::multiformat::atr
