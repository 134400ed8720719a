// Pack-Ice: the four container versions of the fixture text and the picture-mode
// NEOchrome file unpack to their stated contents, under .pi9 and under .ice
// (which is read as Pack-Ice when it holds Pack-Ice data, and as LHA when not);
// damage ends in an error.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

// The fixtures are named ".ice_NNN"; the reader is chosen by the extension, so
// each is copied under the names a user would give it.
fs::path copy_as(const TempDir& dir, const fs::path& fixture, const std::string& name) {
  write_file(dir / name, read_file(fixture));
  return dir / name;
}

class PackIceFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(PackIceFixture, UnpacksToTheText) {
  QLB_FIXTURE(path, std::string("atari-st/") + GetParam());
  QLB_FIXTURE(raw, "atari-st/ancient_expected_test_C1.raw");
  TempDir dir("qlb-ice");
  for (const char* name : {"alice.pi9", "alice.ice", "ALICE.ICE"}) {
    const auto read = read_archive(copy_as(dir, path, name).string());
    ASSERT_FALSE(read.error) << name << ": " << read.error_stage << ": " << *read.error;
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].header.name, fs::path(name).stem().string());
    EXPECT_EQ(read.entries[0].header.size, 152089u);
    ASSERT_TRUE(read.entries[0].data);
    EXPECT_EQ(crc32_of(*read.entries[0].data), 0x66007DBAu) << name;
    EXPECT_EQ(*read.entries[0].data, read_file(raw)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, PackIceFixture,
                         ::testing::Values("ancient_test_C1.ice_113", "ancient_test_C1.ice_211",
                                           "ancient_test_C1.ice_22", "ancient_test_C1.ice_24"));

TEST(PackIce, PictureModeIsUndone) {
  QLB_FIXTURE(path, "atari-st/ancient_test_neo.ice_234p");
  TempDir dir("qlb-ice");
  const auto read = read_archive(copy_as(dir, path, "title.pi9").string());
  ASSERT_FALSE(read.error) << *read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  ASSERT_TRUE(read.entries[0].data);
  EXPECT_EQ(read.entries[0].data->size(), 32128u);
  EXPECT_EQ(crc32_of(*read.entries[0].data), 0x657940FCu);
}

// An .ice file that is an LHA archive stays with the LHA reader.
TEST(PackIce, IceFileHoldingLhaIsReadAsLha) {
  if (!have_tool("jlha")) GTEST_FAIL() << "jlha is needed (Debian jlha-utils)";
  TempDir dir("qlb-ice");
  write_file(dir / "in/note.txt", sample_text(4000, 1));
  ASSERT_TRUE(run(dir.path(), "cd in && jlha a ../old.lzh note.txt >/dev/null && mv ../old.lzh ../old.ice"));
  const auto read = read_archive((dir / "old.ice").string());
  ASSERT_FALSE(read.error) << *read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].header.name, "note.txt");
  EXPECT_EQ(*read.entries[0].data, sample_text(4000, 1));
}

// Pack-Ice carries no checksum: a changed literal byte cannot be told, but a
// stream that goes out of step, ends early or lost its start mark can.
TEST(PackIceDamage, DamagedFilesEndInAnError) {
  QLB_FIXTURE(v2, "atari-st/ancient_test_C1.ice_24");
  QLB_FIXTURE(v0, "atari-st/ancient_test_C1.ice_113");
  const std::string b2 = read_file(v2);
  const std::string b0 = read_file(v0);
  std::string huge = b2;  // a raw size no packed stream of this length can reach
  huge[8] = '\x7F';
  std::string flipped = b2;
  flipped[b2.size() - 1] = 0;  // the first unit read loses its start mark
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"cut.pi9", b2.substr(0, 30000), "cut short"},
      {"cut0.pi9", b0.substr(0, 30000), "no Pack-Ice data"},
      {"huge.pi9", huge, "Pack-Ice data"},
      {"flip.pi9", flipped, "damaged"},
      {"none.pi9", "hello", "no Pack-Ice data"},
  };
  TempDir dir("qlb-ice");
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    const auto read = read_archive((dir / c.name).string());
    ASSERT_TRUE(read.error) << c.name;
    EXPECT_NE(read.error->find(c.error), std::string::npos) << c.name << ": " << *read.error;
  }
}

// Bit flips anywhere in a small packed file may fail but must stay inside
// both buffers (for the sanitizer build).
TEST(PackIceDamage, BitFlipsStayInBounds) {
  QLB_FIXTURE(path, "atari-st/ancient_test_neo.ice_234p");
  const std::string bytes = read_file(path);
  TempDir dir("qlb-ice");
  for (std::size_t at = 0; at < bytes.size(); at += 5) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
    write_file(dir / "d.pi9", damaged);
    const auto read = read_archive((dir / "d.pi9").string());
    if (read.error) {
      EXPECT_FALSE(read.error->empty());
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
