#include "rar_bits.hpp"

#include <algorithm>

namespace qlb::codecs::detail {

bool RarHuffman::build(std::span<const std::uint8_t> lengths) {
  std::array<std::uint32_t, kMaxBits + 1> count{};
  for (std::uint8_t l : lengths) ++count[l & 0x0F];
  std::array<std::uint32_t, kMaxBits + 1> next{};
  std::uint32_t code = 0;
  count[0] = 0;
  for (unsigned l = 1; l <= kMaxBits; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
    if (code + count[l] > (1u << l)) return false;
  }
  std::fill(table_.begin(), table_.end(), 0);
  for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
    unsigned l = lengths[sym] & 0x0F;
    if (l == 0) continue;
    std::uint32_t first = next[l]++ << (kMaxBits - l);
    std::uint32_t span = 1u << (kMaxBits - l);
    auto entry = static_cast<std::uint16_t>(sym << 4 | l);
    std::fill(table_.begin() + first, table_.begin() + first + span, entry);
  }
  return true;
}

void RarHuffman::assign(std::span<const Code> codes) {
  std::fill(table_.begin(), table_.end(), 0);
  for (const Code& c : codes) {
    std::uint32_t first = std::uint32_t{c.bits} << (kMaxBits - c.length);
    std::uint32_t span = 1u << (kMaxBits - c.length);
    auto entry = static_cast<std::uint16_t>(c.symbol << 4 | c.length);
    std::fill(table_.begin() + first, table_.begin() + first + span, entry);
  }
}

}  // namespace qlb::codecs::detail
