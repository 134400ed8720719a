// PPMd variant H as 7z stores it (method 030401): a context-modelling compressor
// driven by 7z's range coder. The coder's five property bytes give the model order
// (2 to 64) and the model's memory as a 32-bit little-endian byte count. The
// decoder's memory is that model block, checked against the caller's limit before it
// is reserved, plus a small input stage; it never reads past the input it is given,
// never writes past the output span, and stops at the declared size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "quillbark/codecs/stream_decoder.hpp"

namespace qlb::codecs {

std::expected<std::unique_ptr<StreamDecoder>, std::string> make_ppmd_h_decoder(std::span<const std::byte> properties,
                                                                               std::uint64_t unpacked_size,
                                                                               std::uint64_t memory_limit);

}  // namespace qlb::codecs
