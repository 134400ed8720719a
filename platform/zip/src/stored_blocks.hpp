// Incompressible data (photos, videos, archives, encrypted or random bytes) takes libdeflate two to
// three times and zlib even longer per byte than text, only to come out as stored blocks anyway.
// A few small samples spread over the data, compressed at the fastest level, tell such data
// apart for a small fraction of that cost; it is then written as Deflate stored blocks straight
// from the input, which any Deflate reader takes as part of the same stream.
#pragma once

#include <cstddef>
#include <span>

namespace qlb::zip::detail {

// Less than this is compressed without probing: the samples would be most of it.
inline constexpr std::size_t kProbeMinimum = 64 * 1024;

// True when `in` is at least kProbeMinimum bytes and none of its samples shrinks by 1% at
// libdeflate's fastest level. Safe to call from several threads at once.
bool looks_incompressible(std::span<const std::byte> in);

// How stored blocks end: with the stream's final block, or with an empty block after them, the
// sync point that ends every piece compressed apart (as zlib's sync flush ends it), where a
// reader may start decoding on its own.
enum class StoredEnd { Final, Sync };

// The most bytes `write_stored_blocks` makes of `size` bytes: five bytes of header per 65,535
// of data, and five more for the empty block.
std::size_t stored_blocks_size(std::size_t size);

// Writes `in` as stored blocks at `out` (room for stored_blocks_size), starting on a byte
// boundary and ending as `end` says. Returns the bytes written.
std::size_t write_stored_blocks(std::span<const std::byte> in, StoredEnd end, std::byte* out);

}  // namespace qlb::zip::detail
