// The RAR 1.5 decoder behind make_rar_decoder; its window is always 64 KiB.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "quillbark/codecs/rar.hpp"

namespace qlb::codecs::detail {

std::expected<std::unique_ptr<RarDecoder>, std::string> make_rar15_decoder(std::uint64_t memory_limit);

}  // namespace qlb::codecs::detail
