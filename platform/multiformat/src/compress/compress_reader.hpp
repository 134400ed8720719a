// A single Unix compress (.Z) file: one entry named after the file stem, decoded
// by the shared LZW decoder in its compress form. Exactly one layer comes off, as
// compress -d gives it: a .Z inside the .Z stays compressed.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_compress_stream(const OpenRequest& request);

}  // namespace qlb::multiformat
