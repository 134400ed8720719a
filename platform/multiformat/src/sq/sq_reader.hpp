// The SQ reader: one squeezed file (the CP/M and MS-DOS "?Q?" files, and the SQ2
// variant) read as an archive of one entry under its stored original name. The
// sum of the unpacked bytes is checked against the header's checksum.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_sq(const OpenRequest& request);

}  // namespace qlb::multiformat
