// JAR (`.j`), the ARJ family's later archiver: only its signature block is public
// (a 64-byte structure with `1A 'J' 'a' 'r' 1B 00` at offset 14, within the
// first 128 KiB), and no description of the rest of the layout or of its
// compression exists. The reader recognises the signature and says exactly that,
// so such a file is neither called damaged nor merely "not read yet".
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_jar(const OpenRequest& request);

}  // namespace qlb::multiformat
