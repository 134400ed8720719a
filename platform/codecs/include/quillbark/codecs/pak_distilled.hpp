// PAK's distilled method (ARC method 11): LZ77 under a Huffman tree that the data
// carries first (a node count, a width, then each node's two children in that
// many bits; a child past the node count is a leaf), read least significant bit
// first. Symbols below 256 are bytes, 256 ends the data, and the rest are match
// lengths (symbol - 254), each followed by a position: a fixed code for its upper
// bits and as many lower bits as the output so far can use (none for the first
// 4 bytes, up to 7 from 4,036 on). Memory is an 8 KiB window that starts as spaces.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

std::expected<void, std::string> pak_distilled_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                                      const std::string& entry);

}  // namespace qlb::codecs
