// Commodore disk and tape images: the made-here fixtures list and extract to the
// bytes they were made from, and damaged images end with an error.
#include <gtest/gtest.h>

#include "quillbark/common/format.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

// HELLO's content is 0x01, 0x08, then 598 bytes of i*7 mod 256, 600 in all. The prefix is the load
// address 0x0801, low byte first, the form the T64 test expects programs to carry.
std::string hello() {
  std::string s = "\x01\x08";
  for (int i = 0; i < 598; ++i) s += static_cast<char>(i * 7 % 256);
  return s;
}
std::string notes() {
  std::string s;
  for (int i = 0; i < 60; ++i) s += qlb::format("LINE {}{}{}\r", i / 100, i / 10 % 10, i % 10);
  return s;
}
// DATA's content is the bytes 0 to 253, exactly the payload of one 256-byte D64 sector after its
// two link bytes.
std::string data() {
  std::string s;
  for (int i = 0; i < 254; ++i) s += static_cast<char>(i);
  return s;
}
// BIG's content is the load address 0xC000 as "\x00\xC0" and then 5000 patterned bytes, 5002 in
// all.
std::string big() {
  std::string s("\x00\xC0", 2);
  for (int i = 0; i < 5000; ++i) s += static_cast<char>((i * 13 + 5) % 256);
  return s;
}
// RECORDS' content is twenty 32-byte records, each "REC" plus two digits (i = 13 gives "REC13")
// and 27 NULs, 640 bytes in all.
std::string records() {
  std::string s;
  for (int i = 0; i < 20; ++i) s += qlb::format("REC{}{}", i / 10, i % 10) + std::string(27, '\0');
  return s;
}

// Describes one expected entry. The length of bytes is the expected size, and for File entries the
// bytes are also the expected content.
struct Want {
  std::string name;
  EntryKind kind;
  std::string bytes;
};

// GONE must come back as kind Other with size 0 and its data unchecked. LOCKED must extract to
// HELLO's bytes.
TEST(CbmImages, FixturesListAndExtract) {
  const Want disk[] = {{"HELLO", EntryKind::File, hello()}, {"NOTES", EntryKind::File, notes()},
                       {"DATA", EntryKind::File, data()},   {"BIG", EntryKind::File, big()},
                       {"GONE", EntryKind::Other, ""},      {"LOCKED", EntryKind::File, hello()}};
  const Want forty[] = {{"HELLO", EntryKind::File, hello()}};
  struct Case { const char* fixture; std::vector<Want> want; };
  // The 35-track disk and its errors variant share the six-entry expectation, while the 40-track
  // variants hold only HELLO.
  const Case cases[] = {
      {"c64/selfmade_cc1541_35track.d64", {std::begin(disk), std::end(disk)}},
      {"c64/selfmade_cc1541_35track_errors.d64", {std::begin(disk), std::end(disk)}},
      {"c64/selfmade_cc1541_40track_speeddos.d64", {std::begin(forty), std::end(forty)}},
      {"c64/selfmade_cc1541_40track_dolphindos.d64", {std::begin(forty), std::end(forty)}},
      // The PC64 file cbmconvert left beside the records is 666 bytes we did not make.
      {"c64/selfmade_cbmconvert_rel.d64", {{"HELLO", EntryKind::File, hello()}, {"RECORDS.R00", EntryKind::File, ""},
                                           {"RECORDS", EntryKind::File, records()}}},
      {"c64/selfmade_cbmconvert.lnx", {{"HELLO", EntryKind::File, hello()}, {"NOTES", EntryKind::File, notes()},
                                       {"DATA", EntryKind::File, data()}, {"BIG", EntryKind::File, big()}}},
      {"c64/selfmade_cbmconvert_rel.lnx", {{"RECORDS", EntryKind::File, records()}}},
  };
  for (const auto& c : cases) {
    QLB_FIXTURE(path, c.fixture);
    const auto read = read_archive(path.string());
    ASSERT_FALSE(read.error) << c.fixture << ": " << *read.error;
    ASSERT_EQ(read.entries.size(), c.want.size()) << c.fixture;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const auto& got = read.entries[i];
      const auto& want = c.want[i];
      EXPECT_EQ(got.header.name, want.name) << c.fixture;
      EXPECT_EQ(got.header.kind, want.kind) << c.fixture << " " << want.name;
      // For this member only the size is compared; its content is skipped.
      if (want.name == "RECORDS.R00") {
        EXPECT_EQ(got.header.size, 666u);
        continue;
      }
      // This holds for every other entry, so an Other entry such as GONE must report size 0.
      EXPECT_EQ(got.header.size, want.bytes.size()) << c.fixture << " " << want.name;
      if (want.kind == EntryKind::File) {
        ASSERT_TRUE(got.data) << want.name;
        EXPECT_EQ(crc32_of(*got.data), crc32_of(want.bytes)) << c.fixture << " " << want.name;
      }
    }
  }
}

// Directory art and separator lines: entries of no blocks that link to track 0. They
// are empty files, and the files around them extract as they were written.
TEST(CbmImages, ZeroBlockEntriesAreEmptyFiles) {
  if (!have_tool("cc1541")) GTEST_FAIL() << "cc1541 is not installed (scripts/setup installs it)";
  TempDir dir;
  write_file(dir / "one.prg", hello());
  write_file(dir / "two.seq", notes());
  ASSERT_TRUE(run(dir.path(), "cc1541 -q -n ART -f ONE -w one.prg -f ---------------- -L -f TWO -T SEQ -w two.seq "
                              "-f ART -T SEQ -L art.d64"));
  const auto read = read_archive((dir / "art.d64").string());
  ASSERT_FALSE(read.error) << *read.error;
  // Directory order is kept: the separator sits between ONE and TWO, and ART comes last.
  const Want want[] = {{"ONE", EntryKind::File, hello()},
                       {"----------------", EntryKind::File, ""},
                       {"TWO", EntryKind::File, notes()},
                       {"ART", EntryKind::File, ""}};
  ASSERT_EQ(read.entries.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(read.entries[i].header.name, want[i].name);
    EXPECT_EQ(read.entries[i].header.kind, want[i].kind) << want[i].name;
    EXPECT_EQ(read.entries[i].header.size, want[i].bytes.size()) << want[i].name;
    // The empty entries must still carry data, present and zero-length, for the exact comparison
    // below.
    ASSERT_TRUE(read.entries[i].data) << want[i].name;
    EXPECT_TRUE(*read.entries[i].data == want[i].bytes) << want[i].name;
  }
}

// Builds a T64 image in memory. A 64-byte header holds the signature NUL-padded to 32 bytes, 0x01
// 0x01, the slot count in byte 34 and "TAPE" at byte 40. The 32-byte slots follow, then the
// payload, which therefore starts at byte 64 + 32 × slots.
std::string t64(const std::vector<std::string>& records, const std::string& payload) {
  std::string image = "C64S tape image file";
  image.resize(32, '\0');
  image += std::string("\x01\x01", 2);
  image += static_cast<char>(records.size());
  image += std::string("\0\0\0\0\0", 5);
  image += "TAPE";
  image.resize(64, ' ');
  for (const auto& r : records) image += r;
  return image + payload;
}

// Lays out one 32-byte slot: kind at 0, type at 1, and start and end addresses little-endian at 2
// and 4 (0x0801 gives 01 08). The absolute data offset takes four bytes at 8, and the space-padded
// name fills 16 bytes at 16.
std::string t64_record(unsigned char kind, unsigned char type, unsigned start, unsigned end, std::size_t offset,
                       const std::string& name) {
  std::string r(32, '\0');
  r[0] = static_cast<char>(kind);
  r[1] = static_cast<char>(type);
  r[2] = static_cast<char>(start & 0xFF), r[3] = static_cast<char>(start >> 8);
  r[4] = static_cast<char>(end & 0xFF), r[5] = static_cast<char>(end >> 8);
  for (int i = 0; i < 4; ++i) r[8 + i] = static_cast<char>(offset >> (8 * i));
  std::string padded = name;
  padded.resize(16, ' ');
  r.replace(16, 16, padded);
  return r;
}

TEST(CbmImages, TapeSlotsAreCappedAndProgramsGetTheirLoadAddress) {
  TempDir dir;
  // With three slots the payload begins at 64 + 3 × 32 = 160. FIRST's "abcd" starts there and
  // SECOND's "WXYZ" at 164.
  const std::size_t first = 64 + 3 * 32;
  // The second slot claims an end far past its data (as some writers do); the
  // third is free and is passed over.
  const std::string image = t64({t64_record(1, 0x82, 0x0801, 0x0805, first + 4, "SECOND"),
                                 t64_record(1, 0x82, 0xC000, 0xC004, first, "FIRST"), std::string(32, '\0')},
                                "abcdWXYZ!");
  write_file(dir / "a.t64", image);
  const auto read = read_archive((dir / "a.t64").string());
  ASSERT_FALSE(read.error) << *read.error;
  ASSERT_EQ(read.entries.size(), 2u);
  // Entries come out in data order: FIRST, taken from the second slot, is listed before SECOND.
  // The all-zero third slot yields none.
  EXPECT_EQ(read.entries[0].header.name, "FIRST");
  // Each program's data begins with its start address, low byte first (0xC000 gives "\x00\xC0"),
  // ahead of its four payload bytes.
  EXPECT_EQ(*read.entries[0].data, std::string("\x00\xC0" "abcd", 6));
  EXPECT_EQ(read.entries[1].header.name, "SECOND");
  EXPECT_EQ(*read.entries[1].data, std::string("\x01\x08" "WXYZ", 6));
}

TEST(CbmImages, DamagedImagesEndWithAnError) {
  QLB_FIXTURE(path, "c64/selfmade_cc1541_35track.d64");
  const std::string good = read_file(path);
  const std::size_t hello_sector = 0;  // track 1 sector 0, HELLO's first
  // 0x16600 is 17 tracks of 21 sectors of 256 bytes (0x16500) plus one sector.
  const std::size_t first_dir = 0x16600;           // track 18 sector 1
  struct Case { const char* name; std::string bytes; const char* error; };
  std::string cut = good.substr(0, 170000);
  std::string file_loop = good;
  // Points HELLO's first sector at track 1 sector 0, which is itself, so its chain never ends.
  file_loop[hello_sector] = 1, file_loop[hello_sector + 1] = 0;
  std::string dir_loop = good;
  dir_loop[first_dir] = 18, dir_loop[first_dir + 1] = 1;
  std::string off_disk = good;
  // Track 50 lies beyond every disk size the reader accepts: 35, 40 or 42 tracks.
  off_disk[hello_sector] = 50, off_disk[hello_sector + 1] = 0;
  QLB_FIXTURE(lynx, "c64/selfmade_cbmconvert.lnx");
  // Cut to 7000 bytes, the Lynx archive ends inside BIG, and its first 200 bytes end inside the
  // directory.
  const std::string lynx_cut = read_file(lynx).substr(0, 7000);
  TempDir dir;
  // The short T64's one slot claims data at offset 900, far past the file's 64 + 32 + 2 = 98
  // bytes.
  const Case cases[] = {
      {"cut.d64", cut, "Not a D64 image: 170000 bytes is not the size of a 35, 40 or 42 track disk"},
      {"file_loop.d64", file_loop, "D64 image is damaged: the sector chain of HELLO loops"},
      {"dir_loop.d64", dir_loop, "D64 image is damaged: the directory chain loops"},
      {"off_disk.d64", off_disk, "D64 image is damaged: the file HELLO links to track 50 sector 0, which is not on the disk"},
      {"short.t64", t64({t64_record(1, 0x82, 0x0801, 0x0901, 900, "FAR")}, "xy"),
       "T64 image is damaged: the data of FAR lies outside the file (offset 900)"},
      {"dir_cut.lnx", lynx_cut.substr(0, 200), "Lynx archive is damaged: its directory is cut short"},
      {"cut.lnx", lynx_cut, "Lynx archive is cut short: BIG runs past the end of the file"},
      {"none.t64", "C65", "Not a T64 image: the \"C64\" signature is missing"},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    const auto read = read_archive((dir / c.name).string());
    ASSERT_TRUE(read.error) << c.name;
    EXPECT_EQ(*read.error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
