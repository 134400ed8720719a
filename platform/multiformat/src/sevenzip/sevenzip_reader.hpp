// The 7z reader: the header database is read (and decrypted) at open; entries
// come in header order. Skipping decodes nothing; a folder is decoded once, front
// to back, when one of its files is extracted, and the files before it in the
// folder are decoded and dropped, so a solid folder is never decoded twice in a
// sequential read.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_7z(const OpenRequest& request);

}  // namespace qlb::multiformat
