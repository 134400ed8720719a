// One entry's raw Deflate stream made of pieces compressed apart, on as many threads as there
// are pieces, for entries too large to compress whole. Every piece but the first is primed with
// the 32 KiB of input before it, so its matches reach back across the cut as they would in one
// stream, and ends on a byte boundary with a sync flush and no final block, so the pieces join
// by plain concatenation; `Writer::write_deflated_piece` joins them and ends the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "quillbark/common/byte_buffer.hpp"

namespace qlb::zip {

// The input before a piece that primes it: Deflate's whole window.
inline constexpr std::size_t kDeflateWindow = 32 * 1024;

// The most bytes `deflate_piece` makes of `size` bytes: an `out` with this capacity never grows.
std::size_t deflate_piece_bound(std::size_t size);

// Raw Deflate of `in` at `level` (1..9), primed with `before` (the end of the input before it,
// at most kDeflateWindow bytes; empty for the first piece), into `out` (replaced), and the CRC-32
// of `in`. Safe to call from several threads at once: each thread keeps its own encoder.
std::expected<void, std::string> deflate_piece(int level, std::span<const std::byte> before,
                                               std::span<const std::byte> in, ByteBuffer& out, std::uint32_t& crc);

}  // namespace qlb::zip
