// The EGG samples made by the real archiver: their listings, their contents,
// their times, and what wrong or missing passwords give.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillbark/egg/egg.hpp"
#include "test_support.hpp"

namespace qlb::egg {
namespace {

using test_support::file_crc_and_size;
using test_support::TempDir;

struct ExpectedEntry {
  std::string name;
  std::uint64_t size;
  std::uint32_t crc;  // unused for folders
  bool is_dir = false;
  std::uint8_t attributes = 0;
};

struct FixtureCase {
  const char* file;
  bool encrypted;
  std::vector<ExpectedEntry> entries;
};

const std::string kPassword = "password12345!";

std::vector<FixtureCase> fixture_cases() {
  const ExpectedEntry hello{"test.txt", 30, 0x54B33BFF};
  const ExpectedEntry short15{"test.txt", 15, 0xC6C3C95D};
  const ExpectedEntry lorem{"lorem_ipsum_long.txt", 15238, 0x61DF3EEE};
  return {
      {"egg/eggdotnet_test128.egg", true, {hello}},
      {"egg/eggdotnet_test256.egg", true, {hello}},
      {"egg/eggdotnet_globalencrypt.egg", true, {hello}},
      {"egg/eggdotnet_testzipenc.egg", true, {hello}},
      {"egg/eggdotnet_globalcomment.egg", false, {hello}},
      {"egg/eggdotnet_test_lea128_store.egg", true, {short15}},
      {"egg/eggdotnet_test_lea256_store.egg", true, {short15}},
      {"egg/eggdotnet_lorem_long_aes128.egg", true, {lorem}},
      {"egg/eggdotnet_lorem_long_aes256.egg", true, {lorem}},
      {"egg/eggdotnet_lorem_long_zipEnc.egg", true, {lorem}},
      {"egg/eggdotnet_lorem_long_store_lea128.egg", true, {lorem}},
      {"egg/eggdotnet_lorem_long_store_lea256.egg", true, {lorem}},
      {"egg/eggdotnet_lzma_simple.egg", false, {short15, {"lorem_ipsum.txt", 34446, 0x80FE8573}}},
      {"egg/eggdotnet_lorem_short_readonlyhidden.egg",
       false,
       {{"lorem_ipsum_short_readonly.txt", 525, 0xF700AE3A, false, 0x01},
        {"lorem_ipsum_short_hidden.txt", 525, 0xF700AE3A, false, 0x02}}},
      {"egg/eggdotnet_extattr.egg",
       false,
       {{"Somehiddenfile.txt", 18, 0, false, 0x02},
        {"ReadonlyFile.txt", 18, 0, false, 0x01},
        {"test.txt", 20, 0},
        {"Some folder/", 0, 0, true, 0x80},
        {"testlink", 20, 0}}},
  };
}

TEST(EggFixtures, ListAndExtractWithTheirContent) {
  for (const FixtureCase& c : fixture_cases()) {
    SCOPED_TRACE(c.file);
    QLB_FIXTURE(path, c.file);
    auto archive = open_egg_volumes(path);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    ASSERT_EQ(archive->entries().size(), c.entries.size());
    TempDir out;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const Entry& e = archive->entries()[i];
      const ExpectedEntry& want = c.entries[i];
      EXPECT_EQ(e.name, want.name);
      EXPECT_EQ(e.length, want.size);
      EXPECT_EQ(e.is_dir(), want.is_dir);
      EXPECT_EQ(e.encryption.has_value(), c.encrypted && !want.is_dir);
      if (want.attributes != 0) {
        EXPECT_EQ(e.attributes & 0x83, want.attributes);
      }
      if (want.is_dir) {
        EXPECT_TRUE(e.blocks.empty());
        EXPECT_EQ(e.compressed_size(), 0u);
        continue;
      }
      auto target = archive->resolve_output_path(out.path(), i);
      ASSERT_TRUE(target.has_value()) << target.error();
      auto done = archive->extract(i, *target, c.encrypted ? std::optional(kPassword) : std::nullopt);
      ASSERT_TRUE(done.has_value()) << done.error();
      auto [crc, size] = file_crc_and_size(*target);
      EXPECT_EQ(size, want.size);
      if (want.crc != 0) {
        EXPECT_EQ(crc, want.crc);
      }
      EXPECT_EQ(crc, e.blocks.front().crc32);
    }
  }
}

TEST(EggFixtures, CommentsAreRead) {
  QLB_FIXTURE(global, "egg/eggdotnet_globalcomment.egg");
  auto a = open_egg_volumes(global);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->comment(), "Global comment");

  QLB_FIXTURE(aes, "egg/eggdotnet_lorem_long_aes128.egg");
  auto b = open_egg_volumes(aes);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->comment(), "Lorem long text encrypted with AES128");
  EXPECT_EQ(b->entries()[0].comment, "This file is encrypted using AES128");
}

// The stored FILETIME (UTC) lands on the written file: 2023-11-15 10:06:32.
TEST(EggFixtures, ExtractedFilesCarryTheStoredTime) {
  QLB_FIXTURE(path, "egg/eggdotnet_test128.egg");
  auto archive = open_egg_volumes(path);
  ASSERT_TRUE(archive.has_value()) << archive.error();
  TempDir out;
  auto target = out.path() / "test.txt";
  ASSERT_TRUE(archive->extract(0, target, kPassword).has_value());
  EXPECT_EQ(test_support::mtime_seconds(target), 1700042792);
}

TEST(EggFixtures, WrongAndMissingPasswordsSaySoAndLeaveNoFile) {
  struct Case {
    const char* file;
    std::optional<std::string> password;
    const char* error;
  };
  const Case cases[] = {
      {"egg/eggdotnet_test128.egg", std::nullopt, "password not set"},
      {"egg/eggdotnet_test128.egg", "wrong", "invalid password"},
      {"egg/eggdotnet_test256.egg", "", "invalid password"},
      {"egg/eggdotnet_testzipenc.egg", "password12345", "invalid password"},
      {"egg/eggdotnet_lorem_long_store_lea128.egg", "password12345", "invalid password"},
      {"egg/eggdotnet_test_lea256_store.egg", std::nullopt, "password not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    QLB_FIXTURE(path, c.file);
    auto archive = open_egg_volumes(path);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    TempDir out;
    auto target = out.path() / "x.txt";
    auto r = archive->extract(0, target, c.password);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// A changed ciphertext byte: the verifier still passes, the CRC or the
// authentication code catches it, and the partial file is gone.
TEST(EggFixtures, DamagedEncryptedDataLeavesNoFile) {
  QLB_FIXTURE(path, "egg/eggdotnet_lorem_long_store_lea128.egg");
  std::string bytes = test_support::read_file(path);
  auto archive = open_egg_volumes(path);
  ASSERT_TRUE(archive.has_value());
  std::uint64_t at = archive->entries()[0].blocks[0].data_offset + 100;
  TempDir dir;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  test_support::write_file(dir.path() / "damaged.egg", bytes);
  auto damaged = open_egg_volumes(dir.path() / "damaged.egg");
  ASSERT_TRUE(damaged.has_value()) << damaged.error();
  auto target = dir.path() / "out" / "lorem.txt";
  auto r = damaged->extract(0, target, kPassword);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("CRC mismatch: expected ")) << r.error();
  EXPECT_FALSE(std::filesystem::exists(target));
}

// 338 bytes of bzip2 that expand to 197,540,460 zero bytes, streamed to disk.
TEST(EggFixtures, LargeBzip2BlockStreamsToDisk) {
  QLB_FIXTURE(path, "egg/eggdotnet_zeros.egg");
  auto archive = open_egg_volumes(path);
  ASSERT_TRUE(archive.has_value()) << archive.error();
  ASSERT_EQ(archive->entries().size(), 1u);
  EXPECT_EQ(archive->entries()[0].name, "zeros.txt");
  EXPECT_EQ(archive->entries()[0].length, 197540460u);
  EXPECT_EQ(archive->entries()[0].compressed_size(), 338u);
  TempDir out;
  auto target = out.path() / "zeros.txt";
  auto r = archive->extract(0, target, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  auto [crc, size] = file_crc_and_size(target);
  EXPECT_EQ(size, 197540460u);
  EXPECT_EQ(crc, 0xFC99DE00u);
}

TEST(EggFixtures, OutputPathsStayUnderTheBase) {
  QLB_FIXTURE(path, "egg/eggdotnet_extattr.egg");
  auto archive = open_egg_volumes(path);
  ASSERT_TRUE(archive.has_value());
  auto p = archive->resolve_output_path("/base", 3);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, std::filesystem::path("/base/Some folder"));
}

}  // namespace
}  // namespace qlb::egg

namespace qlb::egg {
namespace {

// A changed authentication code: the password and every CRC still pass, the code
// does not, and the message does not speak of the password.
TEST(EggFixtures, AuthenticationCodeIsChecked) {
  QLB_FIXTURE(path, "egg/eggdotnet_test128.egg");
  std::string bytes = test_support::read_file(path);
  const std::string encrypt_field("\x0F\x47\xD1\x08", 4);
  std::size_t at = bytes.find(encrypt_field);
  ASSERT_NE(at, std::string::npos);
  // magic 4, flags 1, size 2, method 1, salt 8, verifier 2: then the code
  at += 4 + 1 + 2 + 1 + 8 + 2;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x80);
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "mac.egg", bytes);
  auto archive = open_egg_volumes(dir.path() / "mac.egg");
  ASSERT_TRUE(archive.has_value()) << archive.error();
  auto target = dir.path() / "test.txt";
  auto r = archive->extract(0, target, kPassword);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "authentication failed (HMAC mismatch)");
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace qlb::egg
