// The PKZIP 1.x methods against archives made by the original programs: every entry
// must come out at its stated size and CRC-32, however the input and output are cut.
#include <gtest/gtest.h>

#include "quillbark/codecs/implode.hpp"
#include "quillbark/codecs/reduce.hpp"
#include "quillbark/codecs/shrink.hpp"
#include "test_support.hpp"

namespace qlb::codecs::tests {

std::unique_ptr<StreamDecoder> legacy_decoder(const RawEntry& e) {
  switch (e.method) {
    case 1: return make_shrink_decoder(e.uncompressed_size);
    case 2: case 3: case 4: case 5: return make_reduce_decoder(e.method - 1u, e.uncompressed_size);
    case 6: return make_implode_decoder(e.flags, e.uncompressed_size);
    default: return nullptr;
  }
}

namespace {

struct Expected {
  const char* name;
  std::uint16_t method;
  std::uint32_t crc32;
  std::uint64_t size;
};

struct Fixture {
  const char* file;
  std::vector<Expected> entries;  // the compressed ones; stored entries are not ours to decode
};

// Sizes and CRCs as the fixtures' README states them for the originals.
const std::vector<Fixture> kFixtures = {
    {"zip2_shrink.zip", {{"FIRST.TXT", 1, 0x22957A6E, 1092}}},
    {"zip2_reduce.zip", {{"first.txt", 5, 0x22957A6E, 1092}}},
    {"zip2_implode.zip", {{"first.txt", 6, 0x22957A6E, 1092}}},
    {"sharpcompress_Zip.shrink.zip", {{"TECT.TXT", 1, 0x9BD160FA, 15498}, {"TEST.EXE", 1, 0xCFB109C8, 45056}}},
    {"sharpcompress_Zip.reduce1.zip", {{"TEST.EXE", 2, 0xCFB109C8, 45056}, {"TEST.JPG", 2, 0x088814E3, 40372}}},
    {"sharpcompress_Zip.reduce2.zip", {{"TEST.EXE", 3, 0xCFB109C8, 45056}, {"TEST.JPG", 3, 0x088814E3, 40372}}},
    {"sharpcompress_Zip.reduce3.zip", {{"TEST.EXE", 4, 0xCFB109C8, 45056}, {"TEST.JPG", 4, 0x088814E3, 40372}}},
    {"sharpcompress_Zip.reduce4.zip", {{"TEST.EXE", 5, 0xCFB109C8, 45056}, {"TEST.JPG", 5, 0x088814E3, 40372}}},
    {"sharpcompress_Zip.implode.zip",
     {{"EXE/TEST.EXE", 6, 0xCFB109C8, 45056}, {"\xE2\xA5\xE1\xE2.txt", 6, 0x9BD160FA, 15498}}},
};

class LegacyFixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(LegacyFixtures, EveryEntryComesOutWithItsSizeAndCrc) {
  const Fixture& fx = GetParam();
  auto path = fixtures_dir() / "zip-legacy" / fx.file;
  if (!std::filesystem::exists(path)) GTEST_FAIL() << "fixture " << path << " is absent";
  auto entries = read_zip_entries(path);
  for (const Expected& want : fx.entries) {
    SCOPED_TRACE(want.name);
    auto it = std::find_if(entries.begin(), entries.end(), [&](const RawEntry& e) { return e.name == want.name; });
    ASSERT_NE(it, entries.end());
    ASSERT_EQ(it->method, want.method);
    ASSERT_EQ(it->uncompressed_size, want.size);
    ASSERT_EQ(it->crc32, want.crc32);
    // Whole buffers, tiny pieces on both sides, and odd sizes that split codes.
    for (auto [in_piece, out_piece] : {std::pair<std::size_t, std::size_t>{1 << 20, 1 << 20}, {1, 1}, {7, 8192},
                                       {8192, 3}}) {
      SCOPED_TRACE(::testing::Message() << "pieces " << in_piece << "/" << out_piece);
      auto decoder = legacy_decoder(*it);
      auto out = decode_in_pieces(*decoder, it->data, in_piece, out_piece, want.size);
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->size(), want.size);
      EXPECT_EQ(crc32_of(*out), want.crc32);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ZipLegacy, LegacyFixtures, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(LegacyFixtures, ContentMatchesTheStatedText) {
  auto dir = fixtures_dir() / "zip-legacy";
  if (!std::filesystem::exists(dir / "zip2_expected_first.txt")) GTEST_FAIL() << "fixtures in " << dir << " are absent";
  Bytes expected = read_file(dir / "zip2_expected_first.txt");
  for (const char* file : {"zip2_shrink.zip", "zip2_reduce.zip", "zip2_implode.zip"}) {
    SCOPED_TRACE(file);
    auto entries = read_zip_entries(dir / file);
    ASSERT_EQ(entries.size(), 1u);
    auto decoder = legacy_decoder(entries[0]);
    auto out = decode_in_pieces(*decoder, entries[0].data, 100, 100, entries[0].uncompressed_size);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, expected);
  }
}

// Info-ZIP's own test of each fixture agrees with the contents stated above.
TEST(LegacyFixtures, UnzipTestsThemOk) {
  auto dir = fixtures_dir() / "zip-legacy";
  if (!std::filesystem::exists(dir)) GTEST_FAIL() << "fixtures in " << dir << " are absent";
  if (run_command("command -v unzip >/dev/null") != 0) GTEST_SKIP() << "unzip is not installed";
  for (const Fixture& fx : kFixtures) {
    if (std::string(fx.file).find("reduce") != std::string::npos) continue;  // unzip here has no Reduce
    EXPECT_EQ(run_command("unzip -tqq '" + (dir / fx.file).string() + "'"), 0) << fx.file;
  }
}

}  // namespace
}  // namespace qlb::codecs::tests
