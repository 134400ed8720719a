// The RAR reader: RAR 1.5 to 4.x and RAR 5 archives, their SFX stubs, encrypted
// data and headers, volume sets and solid archives. Headers are walked when the
// archive is opened; a solid archive is decoded front to back once, the data of
// entries that are not asked for decoded and dropped only when a later entry needs it.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_rar(const OpenRequest& request);

}  // namespace qlb::multiformat
