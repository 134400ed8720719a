// SQZ's methods 1 to 4: LZ77 over a 32 KiB window in static-Huffman blocks of
// the LZH family (a 14-bit code count, then the code-length, literal-and-length
// and position tables). The methods differ only in how a match's length and
// distance follow from their codes. The window starts as zeros with 64 spaces at
// its end, which the first matches of a text may reach back into.
//
// Memory is the window and a few small tables. Decoding stops at `size`; packed
// data that ends first, a code table that cannot be built or a code no table
// holds ends with an error naming `entry`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

std::expected<void, std::string> sqz_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                            unsigned method, const std::string& entry);

}  // namespace qlb::codecs
