// The SQZ (Squeeze It) reader: the 8-byte "HLSQZ" header, then blocks that each
// start with a type byte: 0 ends the archive, 1 to 18 are comments, passwords and
// other blocks with a length, and anything larger is a file header of that many
// bytes after a checksum byte (their sum). Stored members are read; methods 1 to
// 4 are refused as not supported yet.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_sqz(const OpenRequest& request);

}  // namespace qlb::multiformat
