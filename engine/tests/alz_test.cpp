// The ALZ branches of listing and extraction: the samples made by the real
// archiver, and archives from the test writer for names, selections, passwords
// and damaged data.
#include <ctime>

#include "alz_writer.hpp"
#include "test_support.hpp"

using namespace qlb::test;
namespace alzw = qlb::alz::testing;

TEST(AlzBranches, SamplesListAndExtractWithTheirTimes) {
  QLB_FIXTURE(sample, "alz/patool_t.alz");
  auto listing = qlb::engine::list_archive(sample.string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->format, "ALZ");
  EXPECT_EQ(listing->name, "patool_t.alz");
  ASSERT_EQ(listing->entries.size(), 1u);
  EXPECT_EQ(listing->entries[0].name, "t/t.txt");
  EXPECT_EQ(listing->entries[0].size, 2u);
  EXPECT_EQ(listing->entries[0].compressed, 4u);
  EXPECT_FALSE(listing->entries[0].isDir);
  EXPECT_FALSE(listing->encrypted);
  EXPECT_EQ(listing->totalSize, 2u);

  TempDir t;
  auto x = extract(sample, t / "out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 1u);
  EXPECT_EQ(x.result->bytes, 2u);
  ASSERT_EQ(x.events.size(), 1u);
  EXPECT_EQ(x.events[0].name, "t/t.txt");
  std::tm tm{};
  tm.tm_year = 112, tm.tm_mon = 11, tm.tm_mday = 14, tm.tm_hour = 22, tm.tm_min = 22, tm.tm_sec = 48, tm.tm_isdst = -1;
  EXPECT_EQ(mtime_seconds(t / "out/t/t.txt"), static_cast<std::int64_t>(std::mktime(&tm)));

  QLB_FIXTURE(six, "alz/eggdotnet_defaults.alz");
  auto big = qlb::engine::list_archive(six.string(), std::nullopt);
  ASSERT_TRUE(big) << big.error();
  ASSERT_EQ(big->entries.size(), 6u);
  EXPECT_EQ(big->totalSize, 1195080u + 15238u + 3950u + 525u + 1242971u + 66431u);
  auto some = extract(six, t / "six", {3, 1});
  ASSERT_TRUE(some.result) << error_of(some);
  EXPECT_EQ(some.result->bytes, 525u + 15238u);
  EXPECT_EQ(fs::file_size(t / "six/lorem_ipsum_short.txt"), 525u);
  EXPECT_FALSE(fs::exists(t / "six/lorem_ipsum_long.tif"));
}

TEST(AlzBranches, RefusedNamesOfferProgressAndSelectionsPastTheEnd) {
  TempDir t;
  write_file(t / "names.alz", alzw::archive({{"..\\x.txt", "evil", 0x20, 0}, {"ok.txt", "fine", 0x20, 0},
                                             {"dir", "", 0x10}}));
  auto x = extract(t / "names.alz", t / "out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->skipped, 1u);
  EXPECT_EQ(x.result->extracted, 1u);
  ASSERT_FALSE(x.events.empty());
  EXPECT_EQ(x.events[0].name, "..\\x.txt");
  EXPECT_EQ(x.events[0].current, 1u);
  EXPECT_EQ(x.events.back().current, 3u);
  EXPECT_FALSE(fs::exists(t / "x.txt"));
  EXPECT_TRUE(fs::is_directory(t / "out/dir"));

  auto past = extract(t / "names.alz", t / "past", {7});
  ASSERT_TRUE(past.result) << error_of(past);
  EXPECT_EQ(past.result->extracted, 0u);
  EXPECT_EQ(past.result->skipped, 0u);
  EXPECT_EQ(past.result->bytes, 0u);
  EXPECT_TRUE(fs::is_directory(t / "past"));
  EXPECT_TRUE(past.events.empty());

  auto twice = extract(t / "names.alz", t / "twice", {1, 1, 9}, false);
  ASSERT_TRUE(twice.result) << error_of(twice);
  EXPECT_EQ(twice.result->extracted, 1u);
  EXPECT_EQ(twice.result->skipped, 1u);
  EXPECT_EQ(twice.events.back().total, 2u);
}

TEST(AlzBranches, PasswordsAndDamagedData) {
  TempDir t;
  alzw::FileSpec locked{"secret.txt", sample_data(5000, 1), 0x20, 2};
  locked.password = "pw";
  write_file(t / "locked.alz", alzw::archive({locked}));
  auto listing = qlb::engine::list_archive((t / "locked.alz").string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->encrypted);
  EXPECT_TRUE(listing->entries[0].encrypted);

  EXPECT_EQ(error_of(extract(t / "locked.alz", t / "o1")), "'secret.txt' 항목은 암호가 필요합니다. (password not set)");
  EXPECT_EQ(error_of(extract(t / "locked.alz", t / "o2", {}, true, "nope")),
            "'secret.txt' 항목은 암호가 필요합니다. (invalid password)");
  EXPECT_FALSE(fs::exists(t / "o2/secret.txt"));
  auto ok = extract(t / "locked.alz", t / "o3", {}, true, "pw");
  ASSERT_TRUE(ok.result) << error_of(ok);
  EXPECT_EQ(read_file(t / "o3/secret.txt"), locked.data);

  alzw::FileSpec bad{"bad.txt", sample_data(40000, 2), 0x20, 2};
  bad.wrong_crc = true;
  write_file(t / "bad.alz", alzw::archive({{"good.txt", "kept", 0x20, 0}, bad}));
  auto x = extract(t / "bad.alz", t / "o4");
  EXPECT_TRUE(error_of(x).starts_with("'bad.txt' 항목을 풀지 못했습니다: CRC mismatch: expected 0x")) << error_of(x);
  EXPECT_FALSE(fs::exists(t / "o4/bad.txt"));
  EXPECT_EQ(read_file(t / "o4/good.txt"), "kept");

  write_file(t / "junk.alz", "ALZ?not really");
  auto j = qlb::engine::list_archive((t / "junk.alz").string(), std::nullopt);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error(), "ALZ 파일을 열지 못했습니다: not an ALZ file");
  EXPECT_EQ(error_of(extract(t / "junk.alz", t / "o5")), "ALZ 파일을 열지 못했습니다: not an ALZ file");
  EXPECT_FALSE(fs::exists(t / "o5"));
}
