#include "quillbark/common/crc16.hpp"

#include <array>

namespace qlb {
namespace {

constexpr std::array<std::uint16_t, 256> make_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    table[i] = static_cast<std::uint16_t>(c);
  }
  return table;
}

constexpr auto kTable = make_table();

}  // namespace

std::uint16_t crc16_update(std::uint16_t crc, std::span<const char> bytes) {
  for (char ch : bytes) crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ static_cast<unsigned char>(ch)) & 0xFF]);
  return crc;
}

}  // namespace qlb
