// The ZOO reader against real archives and damaged copies of them.
#include <gtest/gtest.h>

#include <vector>

#include "quillbark/testing/support.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

struct ZooFile {
  std::string name;
  std::uint64_t size;
  std::optional<std::uint32_t> crc32;  // when the source tells it
};

struct ZooCase {
  const char* fixture;
  std::vector<ZooFile> files;
};

const ZooCase kCases[] = {
    {"zoo/patool_t.zoo", {{"t.txt", 2, {}}, {"t2.txt", 2, {}}}},
    {"zoo/unarcrs_default.zoo", {{"license", 11357, 0x7B5D04BC}}},
    {"zoo/unarcrs_high_per.zoo", {{"../license", 11357, 0x7B5D04BC}}},
};

TEST(ZooReader, ListsAndExtractsEveryFixture) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    QLB_FIXTURE(path, c.fixture);
    auto listed = list_archive(path.string());
    ASSERT_FALSE(listed.error) << *listed.error;
    ASSERT_EQ(listed.entries.size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(listed.entries[i].header.name, c.files[i].name);
      EXPECT_EQ(listed.entries[i].header.size, c.files[i].size);
      EXPECT_EQ(listed.entries[i].header.kind, EntryKind::File);
    }
    auto read = read_archive(path.string());
    ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
    ASSERT_EQ(read.entries.size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      ASSERT_TRUE(read.entries[i].data);
      EXPECT_EQ(read.entries[i].data->size(), c.files[i].size);
      if (c.files[i].crc32) {
        EXPECT_EQ(crc32_of(*read.entries[i].data), *c.files[i].crc32);
      }
    }
  }
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Damaged copies end in an error at the stage named, never in a quiet success.
TEST(ZooReader, DamagedArchivesEndInAnError) {
  QLB_FIXTURE(stored, "zoo/patool_t.zoo");
  QLB_FIXTURE(lzw, "zoo/unarcrs_default.zoo");
  QLB_FIXTURE(lh5, "zoo/unarcrs_high_per.zoo");
  const std::string t = read_file(stored);
  const std::string lic = read_file(lzw);
  const std::string per = read_file(lh5);
  struct Damage {
    const char* what;
    std::string bytes;
    const char* error;
  };
  std::vector<Damage> cases;
  cases.push_back({"cut in the directory", t.substr(0, 0x80), "The ZOO archive is cut short (its directory runs past the end)"});
  std::string loop = t;
  put_u32(loop, 0x73 + 6, 0x2A);  // the second entry links back to the first
  cases.push_back({"chain loop", loop, "The ZOO directory chain is damaged (it runs backwards)"});
  std::string bad_crc = t;
  bad_crc[0x71] ^= 1;  // first byte of t.txt
  cases.push_back({"stored byte changed", bad_crc, "CRC error in 't.txt'"});
  std::string lzw_cut = lic;
  put_u32(lzw_cut, 0x2A + 24, 1000);  // the packed data ends early
  cases.push_back({"packed data short", lzw_cut, "The packed data of 'license' is damaged (it ends before its end code)"});
  std::string lh5_cut = per;
  put_u32(lh5_cut, 0x2A + 24, 2000);
  cases.push_back({"LH5 data short", lh5_cut, "The packed data of '../license' is damaged (it ends early)"});
  cases.push_back({"not a ZOO file", std::string(64, 'x'), "The file is not a ZOO archive"});

  TempDir dir;
  for (const auto& d : cases) {
    SCOPED_TRACE(d.what);
    auto path = dir / "damaged.zoo";
    write_file(path, d.bytes);
    auto read = read_archive(path.string());
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error, d.error);
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
