// ATR disk images: the five fixture disks (DOS 2 single, enhanced and double
// density, SpartaDOS single and double density) list and extract their files,
// and damaged disks end with an error instead of reading out of bounds.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

// Each fixture file repeats an 8-byte group: its name without ".DAT", padded
// with spaces to 7 bytes, then the group number mod 256.
std::string fixture_content(const std::string& stem, std::size_t size) {
  std::string padded = stem;
  padded.resize(7, ' ');
  std::string data;
  for (std::size_t n = 0; data.size() < size; ++n) data += padded + static_cast<char>(n & 0xFF);
  data.resize(size);
  return data;
}

class AtrFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(AtrFixture, ListsAndExtractsTheFiveFiles) {
  QLB_FIXTURE(path, std::string("atari8/") + GetParam());
  const auto read = read_archive(path.string());
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"A128", 128}, {"A256", 256}, {"A512", 512}, {"A1024", 1024}, {"A4096", 4096}};
  ASSERT_EQ(read.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [stem, size] = expected[i];
    const auto& entry = read.entries[i];
    EXPECT_EQ(entry.header.name, stem + ".DAT");
    EXPECT_EQ(entry.header.kind, EntryKind::File);
    EXPECT_EQ(entry.header.size, size);
    ASSERT_TRUE(entry.data);
    EXPECT_EQ(crc32_of(*entry.data), crc32_of(fixture_content(stem, size))) << entry.header.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, AtrFixture,
                         ::testing::Values("atrcopy_dos_sd_test1.atr", "atrcopy_dos_ed_test1.atr",
                                           "atrcopy_dos_dd_test1.atr", "atrcopy_sd_sd_test1.atr",
                                           "atrcopy_sd_dd_test1.atr"));

// Byte offset of a sector in an image with a 16-byte header and, for 256-byte
// sectors, three short boot sectors.
std::size_t sector_at(std::size_t sector, std::size_t size) {
  return size == 128 || sector <= 3 ? 16 + (sector - 1) * 128 : 16 + 384 + (sector - 4) * size;
}

unsigned u16_at(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// DOS 2 single density: A4096's first sector links back to itself.
std::string dos2_link_loop(std::string b) {
  const std::size_t dir = sector_at(361, 128);
  for (std::size_t e = dir; e < dir + 128; e += 16) {
    if (b.compare(e + 5, 5, "A4096") != 0) continue;
    const unsigned first = u16_at(b, e + 3);
    const std::size_t s = sector_at(first, 128);
    b[s + 125] = static_cast<char>((b[s + 125] & 0xFC) | ((first >> 8) & 3));
    b[s + 126] = static_cast<char>(first & 0xFF);
  }
  return b;
}

// SpartaDOS double density: A4096 claims 16 MB and its map chain points at itself.
std::string sparta_map_loop(std::string b) {
  const unsigned root_map = u16_at(b, sector_at(1, 256) + 9);
  const std::size_t dir = sector_at(u16_at(b, sector_at(root_map, 256) + 4), 256);
  for (std::size_t e = dir + 23; e + 23 <= dir + 256; e += 23) {
    if (b.compare(e + 6, 5, "A4096") != 0) continue;
    b[e + 3] = b[e + 4] = b[e + 5] = '\xFF';
    const unsigned map = u16_at(b, e + 1);
    b[sector_at(map, 256)] = static_cast<char>(map & 0xFF);
    b[sector_at(map, 256) + 1] = static_cast<char>(map >> 8);
  }
  return b;
}

// SpartaDOS double density: A4096's map lists sector 0 for its second data sector,
// a hole that reads as zeros.
std::string sparta_hole(std::string b) {
  const unsigned root_map = u16_at(b, sector_at(1, 256) + 9);
  const std::size_t dir = sector_at(u16_at(b, sector_at(root_map, 256) + 4), 256);
  for (std::size_t e = dir + 23; e + 23 <= dir + 256; e += 23) {
    if (b.compare(e + 6, 5, "A4096") != 0) continue;
    const std::size_t map = sector_at(u16_at(b, e + 1), 256);
    b[map + 6] = b[map + 7] = '\0';
  }
  return b;
}

TEST(AtrSparta, MapHoleExtractsAsZeros) {
  QLB_FIXTURE(sparta, "atari8/atrcopy_sd_dd_test1.atr");
  TempDir dir("qlb-atr");
  write_file(dir / "hole.atr", sparta_hole(read_file(sparta)));
  const auto read = read_archive((dir / "hole.atr").string());
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  std::string expected = fixture_content("A4096", 4096);
  expected.replace(256, 256, 256, '\0');
  ASSERT_EQ(read.entries.size(), 5u);
  ASSERT_TRUE(read.entries[4].data);
  EXPECT_EQ(read.entries[4].header.name, "A4096.DAT");
  EXPECT_EQ(*read.entries[4].data, expected);
}

TEST(AtrDamage, DamagedDisksEndInAnError) {
  QLB_FIXTURE(dos, "atari8/atrcopy_dos_sd_test1.atr");
  QLB_FIXTURE(sparta, "atari8/atrcopy_sd_dd_test1.atr");
  const std::string dos_bytes = read_file(dos);
  const std::string sparta_bytes = read_file(sparta);
  std::string dos_no_dir = dos_bytes;
  for (std::size_t i = sector_at(361, 128); i < sector_at(369, 128); i += 16) dos_no_dir[i] = '\x42';
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"cut.atr", dos_bytes.substr(0, 50000), "ATR image is cut short"},
      {"header.atr", dos_bytes.substr(0, 10), "Not an ATR disk image"},
      {"loop.atr", dos2_link_loop(dos_bytes), "loops at sector"},
      {"maploop.atr", sparta_map_loop(sparta_bytes), "loops at sector"},
      {"baddir.atr", dos_no_dir, "outside the disk"},  // every slot claims a file, the empty ones at sector 0
  };
  TempDir dir("qlb-atr");
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    const auto read = read_archive((dir / c.name).string());
    ASSERT_TRUE(read.error) << c.name;
    EXPECT_NE(read.error->find(c.error), std::string::npos) << c.name << ": " << *read.error;
  }
}

// Any byte of the boot sector or the directory set to $FF or $00 may fail the
// read but must stay inside the image (meant for the sanitizer build).
TEST(AtrDamage, CorruptDirectoryBytesStayInBounds) {
  struct Disk {
    const char* name;
    std::size_t first;
    std::size_t last;
  };
  const Disk disks[] = {
      {"atari8/atrcopy_dos_sd_test1.atr", sector_at(361, 128), sector_at(361, 128) + 96},
      {"atari8/atrcopy_sd_dd_test1.atr", sector_at(1, 256), sector_at(1, 256) + 32},
  };
  TempDir dir("qlb-atr");
  for (const auto& disk : disks) {
    QLB_FIXTURE(path, disk.name);
    const std::string bytes = read_file(path);
    for (std::size_t at = disk.first; at < disk.last; ++at) {
      for (const char value : {'\xFF', '\0'}) {
        std::string damaged = bytes;
        damaged[at] = value;
        write_file(dir / "d.atr", damaged);
        const auto read = read_archive((dir / "d.atr").string());
        if (read.error) {
          EXPECT_FALSE(read.error->empty());
        }
      }
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
