// The ACE reader: ACE 1.x and 2.0 archives, stored, LZ77 and blocked members,
// solid archives decoded front to back once, volumes (.ace, .c00, .c01, ...)
// found beside the first, and Blowfish-encrypted members.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_ace(const OpenRequest& request);

}  // namespace qlb::multiformat
