// Streaming decoders for the ZIP methods that a system library decodes. Each keeps the
// library's own bounded state; none of them reads past `in` or writes past `out`.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "quillbark/codecs/stream_decoder.hpp"
#include "quillbark/zip/zip.hpp"

namespace qlb::zip::detail {

// Method 0: copies exactly `size` bytes.
std::unique_ptr<codecs::StreamDecoder> make_stored_decoder(std::uint64_t size);
// Method 8: raw Deflate. Entries whose both sizes fit kWholeEntryLimit are gathered and
// inflated in one call to libdeflate; larger ones stream through zlib.
std::unique_ptr<codecs::StreamDecoder> make_deflate_decoder(std::uint64_t compressed_size, std::uint64_t uncompressed_size);
// Method 8 taken over at a block boundary: zlib primed with `window` (up to 32 KiB), which
// first hands out the window's last `pending` bytes.
std::unique_ptr<codecs::StreamDecoder> make_resumed_deflate_decoder(std::span<const std::byte> window,
                                                                   std::size_t pending);
// Method 12: one bzip2 stream.
std::unique_ptr<codecs::StreamDecoder> make_bzip2_decoder();
// Method 14: the 4-byte version and properties-size header, 5 property bytes, then raw LZMA.
// The uncompressed size bounds the stream (and the dictionary); an end marker is accepted after it.
std::unique_ptr<codecs::StreamDecoder> make_zip_lzma_decoder(std::uint64_t uncompressed_size);
// Method 95: an .xz stream (concatenated streams allowed).
std::unique_ptr<codecs::StreamDecoder> make_xz_decoder();
// Method 93: Zstandard frames (several in a row allowed).
std::unique_ptr<codecs::StreamDecoder> make_zstd_decoder();

}  // namespace qlb::zip::detail
