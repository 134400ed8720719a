// CRC-16 as the DOS-era archivers record it (ZOO, ARC, LHA and their kin):
// reflected polynomial 0xA001, usually started at 0.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qlb {

std::uint16_t crc16_update(std::uint16_t crc, std::span<const char> bytes);

inline std::uint16_t crc16_update(std::uint16_t crc, std::span<const unsigned char> bytes) {
  return crc16_update(crc, std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::uint16_t crc16(std::string_view bytes) { return crc16_update(0, std::span<const char>(bytes.data(), bytes.size())); }

}  // namespace qlb
