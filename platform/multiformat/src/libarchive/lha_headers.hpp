// libarchive 3.6 takes the 32-bit sizes of an LHA level-3 header and of its extended
// headers as they come and asks for that many bytes at once, so a 300-byte file that
// declares a 3.5 GB extended header has it allocate 3.5 GB. This walks the headers first
// and refuses sizes that no file of this length can hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qlb::multiformat {

// The refusal text, or none (also when the walk cannot follow the file: libarchive then
// reports the damage itself).
std::optional<std::string> refuse_lha_header_sizes(int fd, std::uint64_t file_size);

}  // namespace qlb::multiformat
