#include "quillbark/common/crc16.hpp"

#include <gtest/gtest.h>

TEST(Crc16, MatchesTheArchiversCheckValues) {
  EXPECT_EQ(qlb::crc16(""), 0);
  EXPECT_EQ(qlb::crc16("123456789"), 0xBB3D);  // CRC-16/ARC check value
  // Fed in pieces it gives the same value as in one go.
  const std::string_view text = "123456789";
  std::uint16_t crc = qlb::crc16_update(0, std::span<const char>(text.data(), 4));
  crc = qlb::crc16_update(crc, std::span<const char>(text.data() + 4, 5));
  EXPECT_EQ(crc, 0xBB3D);
}
