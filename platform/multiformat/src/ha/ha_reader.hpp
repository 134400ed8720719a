// The HA reader: "HA", a member count, then members each with its header and
// packed data, to the end of the file: stored (CPY), ASC and HSC members and
// folders, each member checked by its CRC-32.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_ha(const OpenRequest& request);

}  // namespace qlb::multiformat
