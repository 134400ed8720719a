// The RAR 2.0 decoder (UNP_VER 20 and 26) behind make_rar_decoder.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "quillbark/codecs/rar.hpp"

namespace qlb::codecs::detail {

std::expected<std::unique_ptr<RarDecoder>, std::string> make_rar20_decoder(std::uint32_t dictionary_size,
                                                                           std::uint64_t memory_limit);

}  // namespace qlb::codecs::detail
