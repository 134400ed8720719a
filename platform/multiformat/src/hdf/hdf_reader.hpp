// The HDF reader: an Amiga hard-disk image, either one bare AmigaDOS partition
// or a disk with a Rigid Disk Block whose partitions each become a top-level
// folder named by the partition's drive name.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_hdf(const OpenRequest& request);

}  // namespace qlb::multiformat
