// The ADF reader: Amiga floppy images (DD and HD), walked whole at open.
#pragma once

#include "../disk/disk_image.hpp"
#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_adf(const OpenRequest& request);

namespace adf {
// The files of a whole floppy image (also what an unpacked DMS archive gives).
std::expected<std::unique_ptr<FormatReader>, std::string> read_floppy(std::shared_ptr<const disk::DiskImage> image,
                                                                      const ReaderOptions& options);
}  // namespace adf

}  // namespace qlb::multiformat
