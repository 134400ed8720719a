// DMS: each packing mode's fixture unpacks to the disk image the fixtures
// README gives (by SHA-256) and lists through the ADF reader with what unadf
// finds on the same image; the encrypted one asks for its password; damage
// ends in an error.
#include <gtest/gtest.h>

#include <algorithm>

#include "../src/dms/dms_reader.hpp"
#include "quillbark/common/crc16.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

using test_support::shell_quote;

std::string sha256_of(const TempDir& dir, const std::vector<unsigned char>& bytes) {
  write_file(dir / "image.adf", std::string(bytes.begin(), bytes.end()));
  std::string out;
  EXPECT_EQ(test_support::run_shell("sha256sum " + shell_quote(dir / "image.adf"), &out), 0);
  return out.substr(0, 64);
}

constexpr const char* kAliceDisk = "852aede9a6240347ca44d403ce2736a3c926d5dd36a97794438a677b8088fca3";

class DmsMode : public ::testing::TestWithParam<const char*> {};

// The five disks are one OFS disk holding the fixture text as test_c1.raw.
TEST_P(DmsMode, UnpacksToTheDiskImage) {
  QLB_FIXTURE(path, std::string("amiga/") + GetParam());
  QLB_FIXTURE(text, "atari-st/ancient_expected_test_C1.raw");
  TempDir dir("qlb-dms");
  const auto image = dms::unpack_disk(path.string(), {});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->size(), 901120u);
  EXPECT_EQ(sha256_of(dir, *image), kAliceDisk);
  const auto read = read_archive(path.string());
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].header.name, "test_c1.raw");
  EXPECT_EQ(*read.entries[0].data, read_file(text));
}

INSTANTIATE_TEST_SUITE_P(Modes, DmsMode,
                         ::testing::Values("ancient_test_C1_quick.dms", "ancient_test_C1_medium.dms",
                                           "ancient_test_C1_deep.dms", "ancient_test_C1_heavy1.dms",
                                           "ancient_test_C1_heavy2.dms"));

TEST(Dms, AmigaDosDiskListsThroughTheAdfReader) {
  QLB_FIXTURE(path, "amiga/patool_t.dms");
  TempDir dir("qlb-dms");
  const auto image = dms::unpack_disk(path.string(), {});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(sha256_of(dir, *image), "3cce6171bf5e66c360cfb7dbce5e72e1dc370451cc61e77677c684105f8fb780");
  const auto read = read_archive(path.string());
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  std::map<std::string, std::string> files;
  for (const auto& e : read.entries)
    if (e.data) files[e.header.name] = *e.data;
  ASSERT_FALSE(files.empty());
  if (!have_tool("unadf")) GTEST_FAIL() << "unadf is needed (Debian unadf)";
  ASSERT_TRUE(run(dir.path(), "mkdir -p u && unadf image.adf -d u >/dev/null"));
  EXPECT_EQ(files, files_under(dir / "u"));
}

// The archive's own password is not known: DMS keys its cipher by the
// password's CRC-16, so "w2aa", found by trying every key, opens it here and
// in xdms alike.
TEST(Dms, EncryptedArchiveAsksForItsPassword) {
  QLB_FIXTURE(path, "amiga/ancient_test_C1_heavy1_pwd.dms");
  const auto none = read_archive(path.string());
  ASSERT_TRUE(none.error);
  EXPECT_NE(none.error->find("password"), std::string::npos) << *none.error;
  ReaderOptions right;
  right.password = "w2aa";
  const auto image = dms::unpack_disk(path.string(), right);
  ASSERT_TRUE(image) << image.error();
  TempDir dir("qlb-dms");
  EXPECT_EQ(sha256_of(dir, *image), kAliceDisk);
  ReaderOptions wrong;
  wrong.password = "not it";
  const auto bad = read_archive(path.string(), wrong);
  ASSERT_TRUE(bad.error);
  EXPECT_NE(bad.error->find("password"), std::string::npos) << *bad.error;
}

TEST(DmsDamage, DamagedArchivesEndInAnError) {
  QLB_FIXTURE(path, "amiga/ancient_test_C1_medium.dms");
  const std::string bytes = read_file(path);
  std::string header = bytes;
  header[20] ^= 1;
  std::string track_header = bytes;
  track_header[56 + 6] ^= 1;
  std::string data = bytes;
  data[56 + 20 + 100] ^= 1;
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"cut.dms", bytes.substr(0, 30000), "cut short"},
      {"header.dms", header, "header fails its CRC"},
      {"trackheader.dms", track_header, "track header at byte 56 fails its CRC"},
      {"data.dms", data, "track 0 fails its CRC"},
      {"none.dms", "DMS", "not a DMS archive"},
  };
  TempDir dir("qlb-dms");
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    const auto read = read_archive((dir / c.name).string());
    ASSERT_TRUE(read.error) << c.name;
    EXPECT_NE(read.error->find(c.error), std::string::npos) << c.name << ": " << *read.error;
  }
}

// Packed bytes changed with their CRCs made good again reach the decoders of
// every mode: the result may be an error but must stay inside the buffers (for
// the sanitizer build).
TEST(DmsDamage, DamagedTracksThatPassTheirCrcStayInBounds) {
  TempDir dir("qlb-dms");
  for (const char* name : {"ancient_test_C1_quick.dms", "ancient_test_C1_medium.dms", "ancient_test_C1_deep.dms",
                           "ancient_test_C1_heavy2.dms"}) {
    QLB_FIXTURE(path, std::string("amiga/") + name);
    const std::string bytes = read_file(path);
    const std::size_t packed = (static_cast<unsigned char>(bytes[56 + 6]) << 8) | static_cast<unsigned char>(bytes[56 + 7]);
    for (std::size_t at = 56 + 20; at < 56 + 20 + std::min<std::size_t>(packed, 400); at += 9) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x24);
      const auto span = std::span(reinterpret_cast<const unsigned char*>(damaged.data()) + 76, packed);
      const std::uint16_t crc = qlb::crc16_update(0, span);
      damaged[56 + 16] = static_cast<char>(crc >> 8);
      damaged[56 + 17] = static_cast<char>(crc);
      write_file(dir / "d.dms", damaged);
      const auto image = dms::unpack_disk((dir / "d.dms").string(), {});
      if (!image) {
        EXPECT_FALSE(image.error().empty());
      }
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
