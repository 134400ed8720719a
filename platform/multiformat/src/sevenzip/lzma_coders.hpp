// The coders liblzma decodes: LZMA and LZMA2 raw streams, and the branch and
// delta filters. liblzma runs a filter only in front of an LZMA2 stream, so a
// filter's input is framed as uncompressed LZMA2 chunks on the way in; that
// lets a filter follow any coder, not only LZMA.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "header_cursor.hpp"
#include "quillbark/codecs/stream_decoder.hpp"

namespace qlb::multiformat::sevenzip {

// The dictionary (and the decoder's other state) must fit `memory_left`, which is
// lowered by what the decoder takes; the refusal names the sizes.
Result<std::unique_ptr<codecs::StreamDecoder>> make_lzma_decoder(std::span<const std::byte> properties,
                                                                 std::uint64_t& memory_left);
Result<std::unique_ptr<codecs::StreamDecoder>> make_lzma2_decoder(std::span<const std::byte> properties,
                                                                  std::uint64_t& memory_left);

// `filter_id` is liblzma's (and 7z's one-byte) id: 3 Delta, 4 x86, 5 PowerPC,
// 6 IA64, 7 ARM, 8 ARM Thumb, 9 SPARC, 10 ARM64.
Result<std::unique_ptr<codecs::StreamDecoder>> make_filter_decoder(std::uint64_t filter_id,
                                                                   std::span<const std::byte> properties);

}  // namespace qlb::multiformat::sevenzip
