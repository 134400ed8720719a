// ARJ method 4 ("fastest"): LZ77 without Huffman codes. Bits are read most
// significant first; a run of up to seven 1-bits (k of them) gives a literal
// (k = 0, then 8 bits) or a match of 2^k + 1 + (k more bits) bytes, whose
// position comes from a run of up to four 1-bits (j) and 9 + j further bits.
// Memory is a 32 KiB window; decoding stops at the given size.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

std::expected<void, std::string> arj_fastest_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                                    const std::string& entry);

}  // namespace qlb::codecs
