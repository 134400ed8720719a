// The one text the bit-level decoders of the DOS-era formats give when a stream
// goes wrong, naming the entry and what was wrong, so that every format's damage
// reads the same.
#pragma once

#include <expected>
#include <string>

#include "quillbark/common/format.hpp"

namespace qlb::codecs::detail {

inline std::unexpected<std::string> packed_damage(const std::string& entry, const char* why) {
  return std::unexpected(qlb::format("The packed data of '{}' is damaged ({})", entry, why));
}

}  // namespace qlb::codecs::detail
