// Small pieces every reader of the DOS-era formats needs: little-endian fields
// and names that are bytes of the DOS code page unless a later writer stored UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quillbark/common/charset.hpp"

namespace qlb::multiformat {

inline std::uint16_t le16(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le32(std::span<const unsigned char> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Every non-ASCII byte in a pair of the KS X 1001 range (A1-FE, A1-FE), as EUC-KR
// names are; Shift_JIS and the DOS code pages seldom give such a run.
inline bool looks_like_euc_kr(std::string_view s) {
  bool any = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) continue;
    if (b < 0xA1 || b == 0xFF || i + 1 == s.size()) return false;
    auto t = static_cast<unsigned char>(s[++i]);
    if (t < 0xA1 || t == 0xFF) return false;
    any = true;
  }
  return any;
}

// The bytes up to the first NUL, as UTF-8 when they are valid UTF-8, else as CP437.
inline std::string dos_name(std::string_view raw) {
  raw = raw.substr(0, raw.find('\0'));
  return charset::is_valid_utf8(raw) ? std::string(raw) : charset::cp437_to_utf8(raw);
}
inline std::string dos_name(std::span<const unsigned char> bytes) {
  return dos_name(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace qlb::multiformat
