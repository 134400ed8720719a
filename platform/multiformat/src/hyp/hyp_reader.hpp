// The HYP (Hyper) reader: members one after the other to the end of the file,
// each a 22-byte header (0x1A, the method "ST" or "HP", sizes, DOS time, a
// checksum of the packed bytes, the attribute) and its name. Stored members are
// copied, HP members decoded by codecs/hyp_hp.hpp; both are checked by the sum.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_hyp(const OpenRequest& request);

}  // namespace qlb::multiformat
