// One whole entry compressed in one call, for callers that compress entries ahead on their own
// threads and hand the result to `Writer::write_deflated`. The bytes are exactly those the
// writer's own encoder makes for an entry of that size, so where an entry was compressed does
// not show in the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "quillbark/common/byte_buffer.hpp"

namespace qlb::zip {

// The largest entry `deflate_whole` takes: the writer's encoder compresses up to this size in one call.
std::size_t deflate_whole_limit();

// The most bytes `deflate_whole` makes of `size` bytes at any level: an `out` with this capacity never grows.
std::size_t deflate_whole_bound(std::size_t size);

// Raw Deflate of `in` at `level` (1..9) into `out` (replaced), and the CRC-32 of `in`.
// Safe to call from several threads at once: each thread keeps its own compressor.
std::expected<void, std::string> deflate_whole(int level, std::span<const std::byte> in, ByteBuffer& out,
                                               std::uint32_t& crc);

}  // namespace qlb::zip
