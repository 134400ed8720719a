// HA's HSC method: an order-4 context model (PPM-like: escapes to shorter
// contexts, characters seen in longer ones excluded, a uniform code for new
// characters and the end symbol) over HA's 16-bit arithmetic coder. Its tables
// are fixed in size (10,000 contexts, 32,760 frequency blocks, a 16,384-entry
// hash), so memory does not grow with the data; the decoder never produces more
// than `size` bytes and fails on a stream that keeps going past its input.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

std::expected<void, std::string> ha_hsc_decode(const ByteSource& source, const ByteSink& sink, std::uint64_t size);

}  // namespace qlb::codecs
