/*
 * Lists every file and folder of a FAT12 image when it is opened. open_fat12 picks the flavour,
 * reads the layout, checks that the FAT and the root lie inside the image, reads the whole FAT and
 * hands it to Fat12Walk. run walks the root, and add_folder recurses into subfolders. Both
 * add_folder and add_file follow cluster chains through fat_entry, and add_file turns a file's
 * clusters into extents. A bad cluster number, a loop, a short chain or a read past the image
 * fails the whole open.
 */
#include "fat12_reader.hpp"

#include <algorithm>
#include <vector>

#include "../disk/disk_files.hpp"
#include "fat12_layout.hpp"
#include "fat12_names.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

using disk::DiskFile;
using fat12::Flavour;
using fat12::Layout;

// Values 0xFF8 to 0xFFF end a chain; 0xFF7 marks a bad cluster.
constexpr std::uint32_t kEnd = 0xFF8;
// Folders nest no deeper than this on any real floppy; a deeper tree is damage.
constexpr int kMaxDepth = 64;

class Fat12Walk {
 public:
  // Both seen tables get clusters + 2 slots so cluster numbers 2 to clusters + 1 index them
  // directly; add_file takes each file's cluster count from budget_.
  Fat12Walk(const disk::DiskImage& image, Layout layout, Flavour flavour, std::vector<unsigned char> fat)
      : image_(image), l_(layout), flavour_(flavour), fat_(std::move(fat)), budget_(layout.clusters),
        folder_seen_(layout.clusters + 2, false), chain_seen_(layout.clusters + 2, 0) {}

  std::expected<std::vector<DiskFile>, std::string> run() {
    std::vector<unsigned char> root(std::size_t{l_.root_entries} * 32);
    if (!image_.read(l_.root_offset, root))
      return std::unexpected(std::string("FAT12 image is cut short: the root directory lies past its end"));
    if (auto r = walk_folder(root, "", 0); !r) return std::unexpected(r.error());
    return std::move(files_);
  }

 private:
  std::uint32_t fat_entry(std::uint32_t n) const {
    // Entries are 12 bits each, so entry n starts at byte n * 3 / 2. Entry 4 starts at byte 6 and,
    // being even, takes the low 12 bits of bytes 6 and 7; entry 5 starts at byte 7 and, being odd,
    // takes the top 12 bits of bytes 7 and 8.
    const std::size_t at = n * 3 / 2;
    const unsigned pair = fat_[at] | (fat_[at + 1] << 8);
    return n % 2 == 0 ? pair & 0xFFF : pair >> 4;
  }

  // The clusters of a chain, at most `limit` of them; a chain that comes back to
  // a cluster it passed is damage, not a long file.
  std::expected<std::vector<std::uint32_t>, std::string> chain(std::uint32_t first, std::uint64_t limit,
                                                               const std::string& name) {
    std::vector<std::uint32_t> out;
    std::uint32_t c = first;
    // A fresh stamp per walk lets chain_seen_ find loops without being cleared, since only
    // clusters marked with the current stamp count as passed.
    ++stamp_;
    while (out.size() < limit) {
      // Catches a chain that leads to cluster 0 or 1 or past the last cluster, such as one that
      // runs into a free entry.
      if (c < 2 || c >= l_.clusters + 2)
        return std::unexpected(qlb::format("The cluster chain of '{}' leads to cluster {}, outside the disk", name, c));
      if (chain_seen_[c] == stamp_) return std::unexpected(qlb::format("The cluster chain of '{}' loops", name));
      chain_seen_[c] = stamp_;
      out.push_back(c);
      const std::uint32_t next = fat_entry(c);
      // The end test comes first, so the cluster that carries the end mark stays in the chain.
      if (next >= kEnd) return out;
      if (next == 0xFF7) return std::unexpected(qlb::format("The cluster chain of '{}' runs into a bad cluster", name));
      c = next;
    }
    // Reaching limit returns the clusters so far, and any clusters after them are never checked.
    return out;
  }

  std::uint64_t cluster_offset(std::uint32_t c) const {
    // Cluster 2 is the first data cluster: with 1024-byte clusters, cluster 5 lies 3072 bytes past
    // data_offset.
    return l_.data_offset + std::uint64_t{c - 2} * l_.cluster_size;
  }

  std::expected<void, std::string> walk_folder(std::span<const unsigned char> entries, const std::string& prefix,
                                               int depth) {
    fat12::LongName long_name;
    for (std::size_t at = 0; at + 32 <= entries.size(); at += 32) {
      const auto e = entries.subspan(at).first<32>();
      // A zero first byte ends the directory, and no entry after it is read.
      if (e[0] == 0x00) break;
      // A deleted entry also ends any long name being gathered.
      if (e[0] == 0xE5) {
        long_name.clear();
        continue;
      }
      const unsigned char attr = e[11];
      if ((attr & 0x3F) == 0x0F) {
        long_name.add(e);
        continue;
      }
      const auto raw = e.first<11>();
      // take runs before the volume-label skip, so a label's long-name parts are dropped too.
      auto name = long_name.take(raw);
      if (attr & 0x08) continue;  // the volume label
      if (!name) name = fat12::short_name(raw, e[12], flavour_);
      // Skips the entries that point back to the folder itself and to its parent, which would
      // otherwise be walked again.
      if (*name == "." || *name == "..") continue;
      const std::string path = prefix + *name;
      const std::uint32_t first = disk::le16(e, 26);
      if (attr & 0x10) {
        if (auto r = add_folder(path, first, depth); !r) return r;
      } else if (auto r = add_file(path, first, disk::le32(e, 28)); !r) {
        return r;
      }
    }
    return {};
  }

  std::expected<void, std::string> add_folder(const std::string& path, std::uint32_t first, int depth) {
    files_.push_back(DiskFile{path, EntryKind::Folder, 0, {}, {}});
    if (depth >= kMaxDepth) return std::unexpected(qlb::format("Folder '{}' is nested too deeply", path));
    if (first == 0) return {};  // an empty folder some tools leave without clusters
    // Folders carry no size, so their chain is followed to its end, bounded by the disk's cluster
    // count.
    auto clusters = chain(first, l_.clusters, path);
    if (!clusters) return std::unexpected(clusters.error());
    // Every cluster must lie in the image before room is made for them all.
    for (const std::uint32_t c : *clusters)
      if (cluster_offset(c) + l_.cluster_size > image_.size())
        return std::unexpected(qlb::format("FAT12 image is cut short: folder '{}' lies past its end", path));
    // All the folder's clusters are joined into one buffer, so walk_folder sees a single run of
    // entries.
    std::vector<unsigned char> entries(clusters->size() * std::size_t{l_.cluster_size});
    for (std::size_t i = 0; i < clusters->size(); ++i) {
      const std::uint32_t c = (*clusters)[i];
      // folder_seen_ is never reset, so two folders that share a cluster fail even when neither
      // chain loops.
      if (folder_seen_[c]) return std::unexpected(qlb::format("Folder '{}' loops back into another folder", path));
      folder_seen_[c] = true;
      if (!image_.read(cluster_offset(c), std::span(entries).subspan(i * l_.cluster_size, l_.cluster_size)))
        return std::unexpected(qlb::format("FAT12 image is cut short: folder '{}' lies past its end", path));
    }
    return walk_folder(entries, path + "/", depth + 1);
  }

  std::expected<void, std::string> add_file(const std::string& path, std::uint32_t first, std::uint32_t size) {
    DiskFile f{path, EntryKind::File, size, {}, {}};
    // Rounds up: 1500 bytes in 1024-byte clusters needs 2, while a size of 0 needs none and its
    // first cluster is never followed.
    const std::uint64_t needed = (std::uint64_t{size} + l_.cluster_size - 1) / l_.cluster_size;
    if (needed > l_.clusters)
      return std::unexpected(qlb::format("'{}' claims {} bytes, more than the disk holds", path, size));
    if (needed > 0) {
      if (!budget_.take(needed)) return std::unexpected(std::string(disk::kTooManyBlocks));
      auto clusters = chain(first, needed, path);
      if (!clusters) return std::unexpected(clusters.error());
      if (clusters->size() < needed)
        return std::unexpected(qlb::format("The cluster chain of '{}' ends before its {} bytes", path, size));
      std::uint64_t left = size;
      for (const std::uint32_t c : *clusters) {
        // Each cluster gives its full size except the last, which gives the rest: 1500 bytes
        // become 1024 then 476.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, l_.cluster_size));
        if (cluster_offset(c) + n > image_.size())
          return std::unexpected(qlb::format("FAT12 image is cut short: '{}' lies past its end", path));
        disk::add_extent(f.extents, cluster_offset(c), n);
        left -= n;
      }
    }
    files_.push_back(std::move(f));
    return {};
  }

  const disk::DiskImage& image_;
  Layout l_;
  Flavour flavour_;
  std::vector<unsigned char> fat_;
  disk::ExtentBudget budget_;
  std::vector<bool> folder_seen_;
  std::vector<std::uint32_t> chain_seen_;  // stamp of the chain walk that last passed each cluster
  std::uint32_t stamp_ = 0;
  std::vector<DiskFile> files_;
};

// True when the last dot after the last separator opens a two-letter extension "st" in any case:
// "disk.St" matches, "a.st/disk" does not.
bool named_st(std::string_view path) {
  const auto dot = path.find_last_of('.');
  const auto sep = path.find_last_of("/\\");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return false;
  const std::string_view ext = path.substr(dot + 1);
  return ext.size() == 2 && (ext[0] | 0x20) == 's' && (ext[1] | 0x20) == 't';
}

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_fat12(const OpenRequest& request) {
  auto opened = disk::open_image_file(request.path);
  if (!opened) return std::unexpected(opened.error());
  std::shared_ptr<const disk::DiskImage> image = std::move(*opened);
  Flavour flavour = Flavour::Pc;
  // An explicit Atari ST option or an .st name wins over the boot sector.
  if (request.options.flavour == DiskImageFlavour::AtariSt || named_st(request.path))
    flavour = Flavour::AtariSt;
  else
    flavour = fat12::settle_flavour(*image);
  auto layout = fat12::read_layout(*image, flavour);
  if (!layout) return std::unexpected(layout.error());
  // Both tables are checked against the image size before anything is read.
  if (layout->fat_offset + layout->fat_bytes > image->size() ||
      layout->root_offset + std::uint64_t{layout->root_entries} * 32 > image->size())
    return std::unexpected(std::string("FAT12 image is cut short: its FAT or root directory lies past its end"));
  std::vector<unsigned char> fat(layout->fat_bytes);
  if (!image->read(layout->fat_offset, fat))
    return std::unexpected(std::string("FAT12 image is cut short: its FAT lies past its end"));
  auto files = Fat12Walk(*image, *layout, flavour, std::move(fat)).run();
  if (!files) return std::unexpected(files.error());
  return disk::make_disk_reader(std::move(image), std::move(*files), request.options.entry_size_limit);
}

}  // namespace qlb::multiformat
