// Squeeze, the static Huffman coding of SQ files and of ARC method 4: a table of
// up to 256 two-child nodes, then codes read least significant bit first until
// the end symbol 256; what the tree gives is then RLE90-expanded. Memory is the
// node table and the expander's buffer; a tree whose children point outside it
// is refused, and every step of a walk takes one bit, so even a looping tree ends
// when the packed bytes do.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

// Decodes the tree and the codes that follow it; errors name `entry`.
std::expected<void, std::string> squeeze_decode(const ByteSource& in, const ByteSink& out, const std::string& entry);

}  // namespace qlb::codecs
