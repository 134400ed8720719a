#include "adf_reader.hpp"

#include "../disk/disk_files.hpp"
#include "adf_volume.hpp"

namespace qlb::multiformat {

namespace adf {

std::expected<std::unique_ptr<FormatReader>, std::string> read_floppy(std::shared_ptr<const disk::DiskImage> image,
                                                                      const ReaderOptions& options) {
  // A floppy is 1760 (DD) or 3520 (HD) blocks; a shorter file is a cut-short
  // disk of that size, so the root is still looked for where it belongs.
  constexpr std::uint64_t kDd = 1760 * 512, kHd = 3520 * 512;
  const std::uint64_t nominal = image->size() <= kDd ? kDd : image->size() <= kHd ? kHd : image->size();
  std::shared_ptr<const disk::DiskImage> volume = disk::image_slice(image, 0, nominal);
  std::vector<disk::DiskFile> files;
  if (auto walked = walk_volume(*volume, 0, "", files); !walked) return std::unexpected(walked.error());
  return disk::make_disk_reader(std::move(volume), std::move(files), options.entry_size_limit);
}

}  // namespace adf

std::expected<std::unique_ptr<FormatReader>, std::string> open_adf(const OpenRequest& request) {
  auto image = disk::open_image_file(request.path);
  if (!image) return std::unexpected(image.error());
  return adf::read_floppy(std::move(*image), request.options);
}

}  // namespace qlb::multiformat
