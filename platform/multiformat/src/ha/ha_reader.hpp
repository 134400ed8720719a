// The HA reader: "HA", a member count, then members each with its header and
// packed data, to the end of the file. Stored (CPY) and ASC members and folders
// are read; the HSC method (a context model over the same arithmetic coder) is
// refused as not supported yet.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_ha(const OpenRequest& request);

}  // namespace qlb::multiformat
