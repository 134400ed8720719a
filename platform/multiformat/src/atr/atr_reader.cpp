#include "atr_reader.hpp"

#include "atr_filesystems.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_atr(const OpenRequest& request) {
  auto image = atr::AtrImage::load(request.path);
  if (!image) return std::unexpected(image.error());
  auto files = atr::read_atr_directory(*image);
  if (!files) return std::unexpected(files.error());
  return disk::make_disk_reader(std::move(*image).into_disk_image(), std::move(*files),
                                request.options.entry_size_limit);
}

}  // namespace qlb::multiformat
