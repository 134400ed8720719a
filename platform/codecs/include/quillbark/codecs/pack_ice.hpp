// Pack-Ice, the Atari ST packer (versions 1.1 to 2.4 and the variants that
// share its code). A packed file is decoded from its end toward its start: the
// bit stream is read backward and the output is written backward, so the
// decoder works on the whole packed file and the whole output at once instead
// of streaming. It never reads outside the packed file and never writes
// outside the output, whose size (from the file) is checked against the memory
// limit and against what the packed bytes could possibly expand to before
// anything is allocated.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qlb::codecs {

// True when the file holds Pack-Ice data: an "Ice!"/"ICE!" (or TMM!, TSM!,
// SHE!) header at the start, or "Ice!" at the end (the header-less 1.x layout).
bool looks_like_pack_ice(std::span<const unsigned char> head, std::span<const unsigned char> tail);

// The unpacked bytes of a whole Pack-Ice file.
std::expected<std::vector<unsigned char>, std::string> pack_ice_unpack(std::span<const unsigned char> packed,
                                                                       std::uint64_t memory_limit);

}  // namespace qlb::codecs
