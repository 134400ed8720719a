// The FAT12 floppy reader (PC and Atari ST): the whole directory tree and every
// cluster chain are walked when the image is opened, so damage fails at open.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_fat12(const OpenRequest& request);

}  // namespace qlb::multiformat
