// PAK's crushed method (ARC method 10 in a PAK archive), an LZW whose codes
// start 1 bit wide and grow to 13, read least significant bit first. While most
// of the last 500 codes were plain bytes, each code carries a flag bit (0: an
// 8-bit byte follows; 1: a table code less 256); otherwise codes come bare, a
// byte XORed with 0xFF. Code 256 ends the data. A full table of 8,192 entries
// is not cleared: a sweep over usage counts picks the entry to replace. What
// this gives is RLE90 data. Memory is fixed (the table and one string); walks
// through the table are bounded, so a damaged table that loops fails.
#pragma once

#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

std::expected<void, std::string> pak_crushed_decode(const ByteSource& in, const ByteSink& out, const std::string& entry);

}  // namespace qlb::codecs
