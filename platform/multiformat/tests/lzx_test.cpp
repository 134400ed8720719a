// Amiga LZX archives: the three fixtures list their names as stored (folders
// included) and extract with every CRC-32 checked, the merged group decoded
// by the LZX method; damage ends in an error.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

struct Expected {
  std::string name;
  EntryKind kind;
  std::uint64_t size;
};

std::vector<Expected> listed(const ReadResult& read) {
  std::vector<Expected> out;
  for (const auto& e : read.entries) out.push_back({e.header.name, e.header.kind, e.header.size});
  return out;
}

bool operator==(const Expected& a, const Expected& b) { return a.name == b.name && a.kind == b.kind && a.size == b.size; }
void PrintTo(const Expected& e, std::ostream* os) { *os << e.name << " " << e.size; }

constexpr auto F = EntryKind::File;
constexpr auto D = EntryKind::Folder;

TEST(LzxFixtures, ListAndExtractWithTheirCrcs) {
  struct Case {
    const char* fixture;
    std::vector<Expected> entries;
  };
  const Case cases[] = {
      {"amiga/hstimager_amiga.lzx",
       {{"test1/test2.info", F, 900}, {"test1.info", F, 900}, {"test1/test1.txt", F, 15},
        {"test1/test2/test2.txt", F, 15}, {"test.txt", F, 15}}},
      {"amiga/hstimager_dirs-files.lzx", {{"dir1/file1.txt", F, 1}, {"dir1/dir3", D, 0}, {"dir2", D, 0}}},
      {"amiga/hstimager_special_chars.lzx",
       {{"file7..t", F, 1}, {"file6.t", F, 1}, {"file5..", F, 1}, {"file4.", F, 1}, {"file3", F, 1},
        {"file2<", F, 1}, {"file1*", F, 1}, {"dir2", D, 0}, {"dir1*", D, 0}}},
  };
  for (const auto& c : cases) {
    QLB_FIXTURE(path, c.fixture);
    const auto read = read_archive(path.string());
    ASSERT_FALSE(read.error) << c.fixture << ": " << read.error_stage << ": " << *read.error;
    EXPECT_EQ(listed(read), c.entries) << c.fixture;
    for (const auto& e : read.entries)
      if (e.header.kind == F) {
        EXPECT_EQ(e.data->size(), e.header.size) << e.header.name;
      }
  }
}

// The two icons of the merged group, taken out one by one or only the second.
TEST(LzxFixtures, MergedGroupMembersComeOutInOrder) {
  QLB_FIXTURE(path, "amiga/hstimager_amiga.lzx");
  const auto all = read_archive(path.string());
  ASSERT_FALSE(all.error) << *all.error;
  EXPECT_EQ(all.entries[0].data->substr(0, 2), "\xE3\x10");  // Workbench icon magic
  EXPECT_EQ(all.entries[1].data->substr(0, 2), "\xE3\x10");
  auto reader = open_multi_format(path.string(), {});
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->next_entry());
  ASSERT_TRUE((*reader)->skip_entry());
  ASSERT_TRUE((*reader)->next_entry());
  struct Collect final : EntryWriter {
    std::expected<void, std::string> write(std::span<const char> b) override {
      data.append(b.data(), b.size());
      return {};
    }
    std::string data;
  } second;
  auto n = (*reader)->extract_entry(second);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(second.data, *all.entries[1].data);
}

TEST(LzxDamage, DamagedArchivesEndInAnError) {
  QLB_FIXTURE(path, "amiga/hstimager_amiga.lzx");
  const std::string bytes = read_file(path);
  // The merged group's stream follows the second header (31 bytes + "test1.info").
  const std::size_t group = 10 + 31 + 16 + 31 + 10;
  std::string bad_header = bytes;
  bad_header[12] ^= 1;
  std::string bad_data = bytes;
  bad_data[group + 200] ^= 0x40;
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"cut.lzx", bytes.substr(0, 300), "cut short"},
      {"header.lzx", bad_header, "fails its CRC"},
      {"data.lzx", bad_data, "test1"},
      {"none.lzx", "LZ", "not an LZX archive"},
  };
  TempDir dir("qlb-lzx");
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    const auto read = read_archive((dir / c.name).string());
    ASSERT_TRUE(read.error) << c.name;
    EXPECT_NE(read.error->find(c.error), std::string::npos) << c.name << ": " << *read.error;
  }
}

// Every byte of the merged group's stream flipped in turn may fail but must
// stay inside the window and the input (for the sanitizer build).
TEST(LzxDamage, BitFlipsInTheStreamStayInBounds) {
  QLB_FIXTURE(path, "amiga/hstimager_amiga.lzx");
  const std::string bytes = read_file(path);
  TempDir dir("qlb-lzx");
  for (std::size_t at = 10 + 31 + 16 + 31 + 10; at < 10 + 31 + 16 + 31 + 10 + 476; ++at) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
    write_file(dir / "d.lzx", damaged);
    const auto read = read_archive((dir / "d.lzx").string());
    if (read.error) {
      EXPECT_FALSE(read.error->empty());
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
