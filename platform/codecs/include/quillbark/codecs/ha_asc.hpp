// HA's ASC method: LZ77 over a 31,200-byte window whose literals, match lengths
// and positions are all coded by adaptive frequency models into a 16-bit
// arithmetic coder, with an end symbol of its own. The decoder holds the window
// and its models only; it pulls packed bytes as it needs them, never produces
// more than `size` bytes, and fails on a stream that codes nonsense or keeps
// going after its input has run out.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

std::expected<void, std::string> ha_asc_decode(const ByteSource& source, const ByteSink& sink, std::uint64_t size);

}  // namespace qlb::codecs
