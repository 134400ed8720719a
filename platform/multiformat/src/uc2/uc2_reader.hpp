// The UC2 reader: two headers, the file data, then the directory, packed like a
// file, which lists folders, files and the masters files are packed against. The
// whole directory is read at opening; a name stored twice is two versions of one
// file, oldest first, and both are listed as the archive holds them.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_uc2(const OpenRequest& request);

}  // namespace qlb::multiformat
