// The ACE reader against the sample archives (stored, LZ77, blocked, solid,
// volumes, encrypted) and damaged copies of them.
#include <gtest/gtest.h>

#include <vector>

#include "quillbark/common/password_message.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

struct AceFile {
  std::string name;
  EntryKind kind;
  std::uint64_t size;
  std::uint32_t crc32;
};

const AceFile kFolderExe{"exe", EntryKind::Folder, 0, 0};
const AceFile kFolderJpg{"jpg", EntryKind::Folder, 0, 0};
const AceFile kExe{"exe\\test.exe", EntryKind::File, 45056, 0xCFB109C8};
const AceFile kJpg{"jpg\\test.jpg", EntryKind::File, 40372, 0x088814E3};
const AceFile kText{"Tect.txt.txt", EntryKind::File, 15498, 0x9BD160FA};
const AceFile kTextShort{"Tect.txt", EntryKind::File, 15498, 0x9BD160FA};

struct AceCase {
  const char* fixture;
  std::vector<AceFile> files;
};

const AceCase kCases[] = {
    {"ace/patool_t.ace", {{"t", EntryKind::Folder, 0, 0}, {"t\\t.txt", EntryKind::File, 2, 0x3224B088}}},
    {"ace/sharpcompress_Ace.store.ace", {kFolderExe, kFolderJpg, kExe, kJpg, kText}},
    {"ace/sharpcompress_Ace.method1.ace", {kFolderExe, kExe, kFolderJpg, kJpg, kText}},
    {"ace/sharpcompress_Ace.method1-solid.ace", {kFolderExe, kFolderJpg, kExe, kJpg, kText}},
    {"ace/sharpcompress_Ace.method2.ace", {kFolderExe, kExe, kFolderJpg, kJpg, kText}},
    {"ace/sharpcompress_Ace.method2-solid.ace", {kFolderExe, kFolderJpg, kExe, kJpg, kText}},
    {"ace/sharpcompress_Ace.store.split.ace", {kFolderExe, kFolderJpg, kExe, kJpg, kTextShort}},
};

void expect_contents(const ReadResult& read, const std::vector<AceFile>& files, bool with_data) {
  ASSERT_EQ(read.entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(read.entries[i].header.name, files[i].name);
    EXPECT_EQ(read.entries[i].header.kind, files[i].kind);
    EXPECT_EQ(read.entries[i].header.size, files[i].size);
    if (with_data && files[i].kind == EntryKind::File) {
      ASSERT_TRUE(read.entries[i].data);
      EXPECT_EQ(read.entries[i].data->size(), files[i].size);
      EXPECT_EQ(crc32_of(*read.entries[i].data), files[i].crc32);
    }
  }
}

TEST(AceReader, ListsAndExtractsEveryFixture) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    QLB_FIXTURE(path, c.fixture);
    auto listed = list_archive(path.string());
    ASSERT_FALSE(listed.error) << *listed.error;
    expect_contents(listed, c.files, false);
    auto read = read_archive(path.string());
    ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
    expect_contents(read, c.files, true);
  }
}

TEST(AceReader, EncryptedMembersNeedTheRightPassword) {
  QLB_FIXTURE(path, "ace/sharpcompress_Ace.encrypted.ace");
  const std::vector<AceFile> files{kFolderExe, kFolderJpg, kExe, kJpg, kTextShort};
  auto listed = list_archive(path.string());
  ASSERT_FALSE(listed.error) << *listed.error;
  expect_contents(listed, files, false);
  EXPECT_TRUE(listed.entries[2].header.encrypted);
  EXPECT_FALSE(listed.entries[0].header.encrypted);

  ReaderOptions right;
  right.password = "test";
  auto read = read_archive(path.string(), right);
  ASSERT_FALSE(read.error) << *read.error;
  expect_contents(read, files, true);

  ReaderOptions wrong;
  wrong.password = "tset";
  for (const auto& options : {ReaderOptions{}, wrong}) {
    auto failed = read_archive(path.string(), options);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error_stage, "extract");
    EXPECT_TRUE(is_password_message(*failed.error)) << *failed.error;
  }
}

// Solid: the members before the one asked for are decoded on the way, so the last
// member alone comes out as it does in a full extraction.
TEST(AceReader, LastMemberOfASolidArchiveAlone) {
  for (const char* fixture : {"ace/sharpcompress_Ace.method1-solid.ace", "ace/sharpcompress_Ace.method2-solid.ace",
                              "ace/sharpcompress_Ace.encrypted.ace"}) {
    SCOPED_TRACE(fixture);
    QLB_FIXTURE(path, fixture);
    ReaderOptions options;
    options.password = "test";
    auto reader = open_multi_format(path.string(), options);
    ASSERT_TRUE(reader) << reader.error();
    std::optional<std::string> last;
    for (;;) {
      auto header = (*reader)->next_entry();
      ASSERT_TRUE(header) << header.error();
      if (!*header) break;
      if ((*header)->name.starts_with("Tect")) {
        struct Collect : EntryWriter {
          std::string bytes;
          std::expected<void, std::string> write(std::span<const char> b) override {
            bytes.append(b.data(), b.size());
            return {};
          }
        } out;
        auto written = (*reader)->extract_entry(out);
        ASSERT_TRUE(written) << written.error();
        last = out.bytes;
      } else {
        ASSERT_TRUE((*reader)->skip_entry());
      }
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->size(), kText.size);
    EXPECT_EQ(crc32_of(*last), kText.crc32);
  }
}

TEST(AceReader, VolumeSetNeedsItsNextVolume) {
  QLB_FIXTURE(first, "ace/sharpcompress_Ace.store.split.ace");
  TempDir dir;
  write_file(dir / "alone.ace", read_file(first));
  auto read = read_archive((dir / "alone.ace").string());
  ASSERT_TRUE(read.error);
  EXPECT_EQ(*read.error, "The ACE volume 'alone.c00' is missing (the archive continues into it)");
}

// Only a volume that is not there at all counts as missing; one that cannot be
// opened fails with the system's text.
TEST(AceReader, NextVolumeThatCannotBeOpenedGivesTheSystemText) {
  QLB_FIXTURE(first, "ace/sharpcompress_Ace.store.split.ace");
  TempDir dir;
  write_file(dir / "folder.ace", read_file(first));
  std::filesystem::create_directory(dir / "folder.c00");
  auto read = read_archive((dir / "folder.ace").string());
  ASSERT_TRUE(read.error);
  EXPECT_EQ(*read.error, "Is a directory (os error 21)");
}

TEST(AceReader, DamagedArchivesEndWithClearTexts) {
  QLB_FIXTURE(small, "ace/patool_t.ace");
  const std::string t = read_file(small);
  struct Damage {
    const char* what;
    std::string bytes;
    const char* error;
  };
  std::string header_flip = t;
  header_flip[60] ^= 0x10;
  std::string data_flip = t;
  data_flip[131] ^= 0x01;  // the first byte of t\t.txt
  const Damage cases[] = {
      {"not an ACE file", std::string(64, 'x'), "The file is not an ACE archive"},
      {"cut inside the MAIN block", t.substr(0, 30), "The file is not an ACE archive"},
      {"cut inside a FILE block", t.substr(0, 100), "The ACE archive is cut short (a header runs past the end)"},
      {"cut inside the data", t.substr(0, 132), "The data of an ACE member runs past the end of the archive"},
      {"header byte changed", header_flip, "An ACE header is damaged (CRC error)"},
      {"data byte changed", data_flip, "CRC error in 't\\t.txt'"},
  };
  TempDir dir;
  for (const auto& d : cases) {
    SCOPED_TRACE(d.what);
    write_file(dir / "damaged.ace", d.bytes);
    auto read = read_archive((dir / "damaged.ace").string());
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error, d.error);
  }
}

// Every fixture cut short or with a bit flipped: an error text, never a crash, a
// hang or a sanitizer report (meant for the linux-asan preset as well).
TEST(AceReader, CutAndFlippedFixturesEndInErrors) {
  TempDir dir;
  ReaderOptions options;
  options.password = "test";
  for (const char* fixture : {"ace/sharpcompress_Ace.method1.ace", "ace/sharpcompress_Ace.method2.ace",
                              "ace/sharpcompress_Ace.method2-solid.ace", "ace/sharpcompress_Ace.encrypted.ace",
                              "ace/sharpcompress_Ace.store.ace"}) {
    QLB_FIXTURE(path, fixture);
    const std::string bytes = read_file(path);
    const fs::path damaged = dir / "damaged.ace";
    for (double fraction : {0.05, 0.3, 0.6, 0.9, 0.999}) {
      SCOPED_TRACE(std::string(fixture) + " cut at " + std::to_string(fraction));
      write_file(damaged, bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction)));
      EXPECT_TRUE(read_archive(damaged.string(), options).error);
    }
    const std::size_t positions = 40;
    for (std::size_t k = 0; k < positions; ++k) {
      const std::size_t at = 200 + k * (bytes.size() - 400) / positions;
      SCOPED_TRACE(std::string(fixture) + " flipped at " + std::to_string(at));
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << (k % 8)));
      write_file(damaged, flipped);
      // Every byte from here on is packed data or a CRC-checked header.
      EXPECT_TRUE(read_archive(damaged.string(), options).error);
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
