// Method 2 of ZOO: the LH5 scheme (8 KiB window, Huffman-coded blocks).
// Memory is the window and a few code tables.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::multiformat::zoo {

using codecs::ByteSink;
using codecs::ByteSource;

// Unpacks `size` bytes (or up to a zero block size, which ends the data).
std::expected<void, std::string> lh5_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                            const std::string& entry);

}  // namespace qlb::multiformat::zoo
