// The EGG branches of listing and extraction: the samples made by the real
// archiver (ciphers, methods, times, folders) and archives from the test writer
// for names, selections, split volumes and damaged data.
#include "egg_writer.hpp"
#include "test_support.hpp"

using namespace qlb::test;
namespace eggw = qlb::egg::testing;

namespace {

const std::string kPassword = "password12345!";

}  // namespace

TEST(EggBranches, SamplesListWithFoldersAndEncryption) {
  QLB_FIXTURE(attrs, "egg/eggdotnet_extattr.egg");
  auto listing = qlb::engine::list_archive(attrs.string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->format, "EGG");
  ASSERT_EQ(listing->entries.size(), 5u);
  EXPECT_EQ(listing->entries[3].name, "Some folder/");
  EXPECT_TRUE(listing->entries[3].isDir);
  EXPECT_EQ(listing->entries[3].compressed, 0u);
  EXPECT_EQ(listing->totalSize, 18u + 18u + 20u + 20u);
  EXPECT_FALSE(listing->encrypted);

  const fs::path lea = fixture("egg/eggdotnet_lorem_long_store_lea256.egg");
  auto enc = qlb::engine::list_archive(lea.string(), std::nullopt);
  ASSERT_TRUE(enc) << enc.error();
  EXPECT_TRUE(enc->encrypted);
  EXPECT_TRUE(enc->entries[0].encrypted);
  EXPECT_EQ(enc->entries[0].size, 15238u);
  EXPECT_EQ(enc->entries[0].compressed, 15238u);

  TempDir t;
  auto x = extract(attrs, t / "out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 4u);
  EXPECT_EQ(x.result->bytes, 76u);
  EXPECT_TRUE(fs::is_directory(t / "out/Some folder"));
  EXPECT_EQ(x.events.back().current, 5u);
}

TEST(EggBranches, EncryptedSamplesExtractWithTheirTimesAndPasswordTexts) {
  QLB_FIXTURE(aes, "egg/eggdotnet_test128.egg");
  TempDir t;
  EXPECT_EQ(error_of(extract(aes, t / "o1")), "'test.txt' 항목은 암호가 필요합니다. (password not set)");
  EXPECT_EQ(error_of(extract(aes, t / "o2", {}, true, "")), "'test.txt' 항목은 암호가 필요합니다. (invalid password)");
  EXPECT_FALSE(fs::exists(t / "o2/test.txt"));
  auto ok = extract(aes, t / "o3", {}, true, kPassword);
  ASSERT_TRUE(ok.result) << error_of(ok);
  EXPECT_EQ(read_file(t / "o3/test.txt"), "Hello there my name is Andrew.");
  EXPECT_EQ(mtime_seconds(t / "o3/test.txt"), 1700042792);  // 2023-11-15 10:06:32 UTC

  for (const char* rel : {"egg/eggdotnet_testzipenc.egg", "egg/eggdotnet_test_lea128_store.egg",
                          "egg/eggdotnet_lorem_long_aes256.egg", "egg/eggdotnet_lzma_simple.egg"}) {
    SCOPED_TRACE(rel);
    auto x = extract(fixture(rel), t / "many", {}, true, kPassword);
    ASSERT_TRUE(x.result) << error_of(x);
    EXPECT_GE(x.result->extracted, 1u);
  }
  EXPECT_EQ(fs::file_size(t / "many/lorem_ipsum_long.txt"), 15238u);
  EXPECT_EQ(fs::file_size(t / "many/lorem_ipsum.txt"), 34446u);
}

// A changed ciphertext byte under a right password: the failure is the data's, and no file stays.
TEST(EggBranches, DamagedBlockLeavesNoFile) {
  QLB_FIXTURE(lea, "egg/eggdotnet_test_lea128_store.egg");
  TempDir t;
  std::string bytes = read_file(lea);
  bytes[bytes.size() - 8] = static_cast<char>(bytes[bytes.size() - 8] ^ 0x01);  // inside the 15 data bytes
  write_file(t / "damaged.egg", bytes);
  auto x = extract(t / "damaged.egg", t / "out", {}, true, kPassword);
  EXPECT_TRUE(error_of(x).starts_with("'test.txt' 항목을 풀지 못했습니다: CRC mismatch: expected ")) << error_of(x);
  EXPECT_FALSE(fs::exists(t / "out/test.txt"));

  eggw::FileSpec bad{"bad.txt", sample_data(30000, 3), 0, true};
  bad.wrong_crc = true;
  write_file(t / "bad.egg", eggw::archive({{"good.txt", "kept"}, bad}));
  auto y = extract(t / "bad.egg", t / "out2");
  EXPECT_TRUE(error_of(y).starts_with("'bad.txt' 항목을 풀지 못했습니다: CRC mismatch: expected 0x")) << error_of(y);
  EXPECT_FALSE(fs::exists(t / "out2/bad.txt"));
  EXPECT_EQ(read_file(t / "out2/good.txt"), "kept");
}

TEST(EggBranches, RefusedNamesOfferProgressAndSelectionsPastTheEnd) {
  TempDir t;
  write_file(t / "names.egg", eggw::archive({{"..\\x.txt", "evil"}, {"ok.txt", "fine"}, {"dir/", "", 0x80}}));
  auto x = extract(t / "names.egg", t / "out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->skipped, 1u);
  EXPECT_EQ(x.result->extracted, 1u);
  ASSERT_FALSE(x.events.empty());
  EXPECT_EQ(x.events[0].name, "..\\x.txt");
  EXPECT_EQ(x.events.back().current, 3u);
  EXPECT_FALSE(fs::exists(t / "x.txt"));

  auto past = extract(t / "names.egg", t / "past", {7});
  ASSERT_TRUE(past.result) << error_of(past);
  EXPECT_EQ(past.result->extracted + past.result->skipped + past.result->bytes, 0u);
  EXPECT_TRUE(fs::is_directory(t / "past"));

  auto kept = extract(t / "names.egg", t / "out", {1}, false);
  ASSERT_TRUE(kept.result) << error_of(kept);
  EXPECT_EQ(kept.result->skipped, 1u);
}

TEST(EggBranches, SplitArchivesAndOpeningTexts) {
  TempDir t;
  std::vector<eggw::FileSpec> files = {{"a.txt", sample_data(9000, 4), 0, true}, {"b.txt", "bee"}};
  auto volumes = eggw::split_archive(eggw::body(files), {0xCAFE0001, 0xCAFE0002, 0xCAFE0003}, {100, 1000});
  write_file(t / "set/first.egg", volumes[0]);
  write_file(t / "set/second.part", volumes[1]);
  write_file(t / "set/whatever", volumes[2]);
  auto listing = qlb::engine::list_archive((t / "set/first.egg").string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->entries.size(), 2u);
  auto x = extract(t / "set/first.egg", t / "out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(read_file(t / "out/a.txt"), files[0].data);

  fs::remove(t / "set/whatever");
  auto missing = qlb::engine::list_archive((t / "set/first.egg").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "EGG 볼륨을 열지 못했습니다: can't open file: split volume with ID 0xcafe0003 not found");
  EXPECT_EQ(error_of(extract(t / "set/first.egg", t / "none")), missing.error());
  EXPECT_FALSE(fs::exists(t / "none"));

  write_file(t / "plain.egg", "not an egg");
  auto wrong = qlb::engine::list_archive((t / "plain.egg").string(), std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "EGG 파일을 열지 못했습니다: not an EGG file");
}

// Windows file times reach from 1601 to 30828: one the clock or the file system cannot hold is
// left unset (the file keeps its time of writing), never wrapped into another date.
TEST(EggBranches, FileTimesOutsideWhatCanBeStoredAreLeftUnset) {
  struct Case {
    const char* name;
    std::uint64_t filetime;
    std::int64_t unix_seconds;
  };
  const Case cases[] = {
      {"y1700.txt", 31241376000000000ull, -8520336000},  // 1700-01-01
      {"y2100.txt", 157469184000000000ull, 4102444800},  // 2100-01-01
      {"y1601.txt", 1ull, -11644473600},                 // the first tick
      {"far.txt", 0x7FFFFFFFFFFFFFFFull, 0},             // past what the clock holds
  };
  std::vector<eggw::FileSpec> files;
  for (const Case& c : cases) {
    eggw::FileSpec f{c.name, "dated"};
    f.filetime = c.filetime;
    files.push_back(f);
  }
  TempDir t;
  write_file(t / "times.egg", eggw::archive(files));
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  auto x = extract(t / "times.egg", t / "out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t mtime = mtime_seconds(t / "out" / c.name);
    const bool stored = c.unix_seconds != 0 && mtime == c.unix_seconds;
    const bool time_of_writing = mtime >= before - 5 && mtime <= before + 600;
    EXPECT_TRUE(stored || time_of_writing) << mtime;
  }
  EXPECT_EQ(mtime_seconds(t / "out/y2100.txt"), 4102444800);
}
