// The Amiga LZX archive reader: every header is read at open (each checked by
// its CRC-32); stored members are copied, and the members of a merged group
// are cut in order from the group's one LZX stream, decoded only as far as an
// extraction needs it.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_lzx(const OpenRequest& request);

}  // namespace qlb::multiformat
