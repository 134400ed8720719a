/*
 * Opens Amiga hard-disk images. read_rdb reports either a partition list or no Rigid Disk Block.
 * With a list, read_partitions walks each AmigaDOS partition as a top-level folder named by its
 * drive. Without one, the whole image is walked as one volume at offset 0, once dos_flags accepts
 * it. Partitions that cannot be read become empty entries carrying the reason, listed after all
 * readable ones.
 */
#include "hdf_reader.hpp"

#include "../adf/adf_volume.hpp"
#include "../disk/disk_files.hpp"
#include "quillbark/common/format.hpp"
#include "rdb.hpp"

namespace qlb::multiformat {
namespace {

using disk::DiskFile;

// Shows the top three bytes as characters, with dots for unprintable ones, and the low byte as a
// number: 0x41424302 gives "ABC\2".
std::string dos_type_text(std::uint32_t t) {
  std::string out;
  for (int shift = 24; shift >= 8; shift -= 8) {
    const auto c = static_cast<unsigned char>(t >> shift);
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  }
  return qlb::format("{}\\{}", out, t & 0xFF);
}

// A partition that cannot be read still shows in the listing; extracting it
// fails with the reason. Such entries come after every readable partition, so
// an extraction of the whole image writes all it can first.
DiskFile refused(const std::string& drive, std::string why) {
  return DiskFile{drive, EntryKind::File, 0, {}, qlb::format("partition {} {}", drive, why)};
}

std::expected<void, std::string> read_partitions(const std::shared_ptr<const disk::DiskImage>& image,
                                                 const std::vector<hdf::Partition>& parts,
                                                 std::vector<DiskFile>& files) {
  std::vector<DiskFile> unreadable;
  for (const auto& p : parts) {
    // Accepted types share the top three bytes checked and have a low byte from 0 to 5.
    const bool amigados = (p.dos_type & 0xFFFFFF00) == 0x444F5300 && (p.dos_type & 0xFF) <= 5;
    if (!amigados) {
      unreadable.push_back(refused(p.drive, qlb::format("holds another file system ({}), which cannot be read", dos_type_text(p.dos_type))));
      continue;
    }
    if (p.block_size != 512) {
      unreadable.push_back(refused(p.drive, qlb::format("has {}-byte blocks, which are not supported", p.block_size)));
      continue;
    }
    if (p.offset >= image->size()) {
      unreadable.push_back(refused(p.drive, std::string("lies past the end of the image")));
      continue;
    }
    const auto volume = disk::image_slice(image, p.offset, p.length);
    std::vector<DiskFile> part_files;
    part_files.push_back(DiskFile{p.drive, EntryKind::Folder, 0, {}, {}});
    // A walk failure in an accepted partition fails the whole open, unlike the refused ones.
    if (auto walked = adf::walk_volume(*volume, p.offset, p.drive + "/", part_files); !walked)
      return std::unexpected(qlb::format("Partition {}: {}", p.drive, walked.error()));
    // Each partition's folder entry comes before its files.
    std::move(part_files.begin(), part_files.end(), std::back_inserter(files));
  }
  std::move(unreadable.begin(), unreadable.end(), std::back_inserter(files));
  return {};
}

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_hdf(const OpenRequest& request) {
  auto opened = disk::open_image_file(request.path);
  if (!opened) return std::unexpected(opened.error());
  std::shared_ptr<const disk::DiskImage> image = std::move(*opened);
  auto parts = hdf::read_rdb(*image);
  if (!parts) return std::unexpected(parts.error());
  std::vector<DiskFile> files;
  // An empty optional means no RDSK block was found.
  if (*parts) {
    if (auto r = read_partitions(image, **parts, files); !r) return std::unexpected(r.error());
  } else {
    // No RDB: the image is one bare partition, a hardfile.
    if (auto flags = adf::dos_flags(*image); !flags)
      return std::unexpected(qlb::format("Not an Amiga hard-disk image: it has no Rigid Disk Block, and {}", flags.error()));
    if (auto walked = adf::walk_volume(*image, 0, "", files); !walked) return std::unexpected(walked.error());
  }
  return disk::make_disk_reader(std::move(image), std::move(files), request.options.entry_size_limit);
}

}  // namespace qlb::multiformat
