// The LHA reader (kinds LHA and ICE, an ICE file being an LHA archive under
// another name): headers of levels 0 to 3 one after the other, past a
// self-extracting program when one comes first; methods -lh0- to -lh7- except
// the rare -lh2- and -lh3-, -lhd- (folders), -lz4-, -lz5- and -lzs-, each
// member checked against its size and CRC-16.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_lha(const OpenRequest& request);

}  // namespace qlb::multiformat
