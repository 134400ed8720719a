// The ARJ reader: the main and local headers of every volume of a set (.arj,
// then .a01, .a02, ... beside it, followed while a main header says more come),
// members split across volumes joined piece by piece; stored members and
// methods 1 to 4, each piece checked against its size and CRC-32; garbled
// members deciphered with the password.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_arj(const OpenRequest& request);

}  // namespace qlb::multiformat
