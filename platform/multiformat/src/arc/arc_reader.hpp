// The ARC reader (SEA ARC, PKARC/PKPAK and NoGate PAK): stored, packed (RLE90),
// squeezed, crunched (method 8) and squashed members, each checked against its
// CRC-16. ARC encryption marks nothing in the headers, so with a password every
// member is deciphered, and without one a member that fails its check says that
// it may need a password.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_arc(const OpenRequest& request);

}  // namespace qlb::multiformat
