// The ALZ samples made by the real archiver: listing, content, times, and what
// damaged copies give.
#include <gtest/gtest.h>

#include <ctime>

#include "quillbark/alz/alz.hpp"
#include "quillbark/testing/support.hpp"

namespace qlb::alz {
namespace {

using test_support::file_crc_and_size;
using test_support::TempDir;

struct ExpectedEntry {
  std::string name;
  std::uint64_t size;
  std::uint32_t crc;
};

TEST(AlzFixtures, ListAndExtractWithTheirContent) {
  struct Case {
    const char* file;
    std::vector<ExpectedEntry> entries;
  };
  const Case cases[] = {
      {"alz/patool_t.alz", {{"t/t.txt", 2, 0x3224B088}}},
      {"alz/eggdotnet_test.alz", {{"test.txt", 30, 0x54B33BFF}}},
      {"alz/eggdotnet_defaults.alz",
       {{"lorem_ipsum_long.tif", 1195080, 0x6809D790},
        {"lorem_ipsum_long.txt", 15238, 0x61DF3EEE},
        {"lorem_ipsum_medium.txt", 3950, 0x1DAE4BAE},
        {"lorem_ipsum_short.txt", 525, 0xF700AE3A},
        {"lorem_ipsum.zip", 1242971, 0x833EAE32},
        {"lorem_ipsum_long.pdf", 66431, 0x9FEF8B79}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    QLB_FIXTURE(path, c.file);
    auto archive = Archive::open(path);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    ASSERT_EQ(archive->entries().size(), c.entries.size());
    TempDir out;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const Entry& e = archive->entries()[i];
      EXPECT_EQ(e.name, c.entries[i].name);
      EXPECT_EQ(e.size, c.entries[i].size);
      EXPECT_FALSE(e.is_dir());
      EXPECT_FALSE(e.encrypted());
      EXPECT_EQ(e.method, 2);
      auto r = archive->extract(i, out.path(), std::nullopt);
      ASSERT_TRUE(r.has_value()) << r.error();
      auto [crc, size] = file_crc_and_size(out.path() / e.name);
      EXPECT_EQ(size, c.entries[i].size);
      EXPECT_EQ(crc, c.entries[i].crc);
    }
  }
}

// The MS-DOS time 0x418EB2D8 is 2012-12-14 22:22:48, read as local time.
TEST(AlzFixtures, ExtractedFilesCarryTheStoredTime) {
  QLB_FIXTURE(path, "alz/patool_t.alz");
  auto archive = Archive::open(path);
  ASSERT_TRUE(archive.has_value()) << archive.error();
  EXPECT_EQ(archive->entries()[0].dos_time, 0x418EB2D8u);
  TempDir out;
  ASSERT_TRUE(archive->extract(0, out.path(), std::nullopt).has_value());
  std::tm tm{};
  tm.tm_year = 112;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = 22;
  tm.tm_min = 22;
  tm.tm_sec = 48;
  tm.tm_isdst = -1;
  EXPECT_EQ(test_support::mtime_seconds(out.path() / "t" / "t.txt"), static_cast<std::int64_t>(std::mktime(&tm)));
}

TEST(AlzFixtures, NonAlzFilesAreRefused) {
  QLB_FIXTURE(egg, "egg/eggdotnet_test128.egg");
  auto r = Archive::open(egg);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "not an ALZ file");
  TempDir dir;
  r = Archive::open(dir.path() / "absent.alz");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "can't open file: No such file or directory (os error 2)");
}

// Every truncation and a flipped bit at every position end with a text, and a
// failed entry leaves no file.
TEST(AlzFixtures, DamagedCopiesGiveTextsOnly) {
  for (const char* sample : {"alz/patool_t.alz", "alz/eggdotnet_test.alz"}) {
    SCOPED_TRACE(sample);
    QLB_FIXTURE(path, sample);
    const std::string bytes = test_support::read_file(path);
    TempDir dir;
    auto check = [&](const std::string& copy) {
      test_support::write_file(dir.path() / "d.alz", copy);
      std::filesystem::remove_all(dir.path() / "out");
      auto archive = Archive::open(dir.path() / "d.alz");
      if (!archive) {
        EXPECT_FALSE(archive.error().empty());
        return;
      }
      for (std::size_t i = 0; i < archive->entries().size(); ++i) {
        auto r = archive->extract(i, dir.path() / "out", std::string("pw"));
        if (!r && !archive->entries()[i].is_dir() && r.error().rfind("path traversal", 0) != 0) {
          EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / archive->entries()[i].name)) << r.error();
        }
      }
    };
    for (std::size_t n = 0; n < bytes.size(); ++n) check(bytes.substr(0, n));
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      std::string copy = bytes;
      copy[at] = static_cast<char>(copy[at] ^ (1 << (at % 8)));
      check(copy);
    }
  }
}

}  // namespace
}  // namespace qlb::alz
