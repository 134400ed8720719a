// Pack-Ice packed files (Atari ST): one entry, named by the file stem, holding
// the unpacked bytes. Atari users also name such files ".ice", the extension of
// LHA archives made by LHICE, so the ICE row asks looks_like_pack_ice first.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_pack_ice(const OpenRequest& request);

// The ICE row: Pack-Ice data is read as Pack-Ice, anything else as LHA.
std::expected<std::unique_ptr<FormatReader>, std::string> open_ice(const OpenRequest& request);

}  // namespace qlb::multiformat
