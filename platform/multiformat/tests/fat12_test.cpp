// FAT12 floppies: images made here by mkfs.fat and mtools (PC 720 KiB and
// 1.44 MB, Atari ST with 9 and 10 sectors per track) extract byte-equal to what
// mcopy gives; OEM names follow the flavour; damage ends in an error.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

using test_support::shell_quote;

bool have_fat_tools() { return have_tool("mkfs.fat") && have_tool("mcopy"); }
#define REQUIRE_FAT_TOOLS() \
  if (!have_fat_tools()) GTEST_FAIL() << "mkfs.fat and mtools are needed (Debian dosfstools, mtools)"

// Files and folders put on every disk; the deleted one is copied, then removed.
void fill_tree(const fs::path& src) {
  write_file(src / "SHORT.TXT", "plain 8.3 name\n");
  write_file(src / "A long file name.text", sample_text(3000, 1));
  write_file(src / "docs/Notes about things.md", sample_text(700, 2));
  write_file(src / "docs/deep/big.bin", sample_noise(200000, 3));
  write_file(src / "docs/deep/empty", "");
  write_file(src / "gone.txt", sample_text(5000, 4));
}

struct Disk {
  const char* name;
  const char* mkfs;  // arguments before the image path and size
  int kib;
};

// Makes the image with mkfs.fat, fills it with mcopy and removes gone.txt.
fs::path make_disk(const TempDir& dir, const Disk& disk) {
  const fs::path image = dir / disk.name;
  fill_tree(dir / "src");
  const std::string img = shell_quote(image);
  EXPECT_TRUE(run(dir.path(), "export MTOOLS_SKIP_CHECK=1; mkfs.fat " + std::string(disk.mkfs) + " -C " + img + " " +
                                  std::to_string(disk.kib) + " >/dev/null && mcopy -s -i " + img +
                                  " src/* ::/ && mdel -i " + img + " ::/gone.txt"));
  return image;
}

std::map<std::string, std::string> extracted(const ReadResult& read) {
  std::map<std::string, std::string> out;
  for (const auto& e : read.entries)
    if (e.data) out[e.header.name] = *e.data;
  return out;
}

class Fat12Disk : public ::testing::TestWithParam<Disk> {};

TEST_P(Fat12Disk, ExtractsWhatMcopyGives) {
  REQUIRE_FAT_TOOLS();
  TempDir dir("qlb-fat12");
  const fs::path image = make_disk(dir, GetParam());
  ASSERT_TRUE(run(dir.path(), "export MTOOLS_SKIP_CHECK=1; mkdir out && mcopy -s -n -i " + shell_quote(image) +
                                  " '::*' out/"));
  const auto expected = files_under(dir / "out");
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(expected.count("gone.txt"), 0u);

  const auto read = read_archive(image.string());
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  EXPECT_EQ(extracted(read), expected);
  std::vector<std::string> folders;
  for (const auto& e : read.entries)
    if (e.header.kind == EntryKind::Folder) folders.push_back(e.header.name);
  EXPECT_EQ(folders, (std::vector<std::string>{"docs", "docs/deep"}));
}

INSTANTIATE_TEST_SUITE_P(Floppies, Fat12Disk,
                         ::testing::Values(Disk{"pc720.img", "", 720}, Disk{"pc1440.ima", "", 1440},
                                           Disk{"st9.st", "-A -g 2/9", 720}, Disk{"st10.st", "-A -g 2/10", 800}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

// The short name SHORT.TXT with its first byte set to 0x9E: "ß" in the Atari
// set, "₧" in code page 437. An Atari boot sector (no x86 jump, no 55 AA) named
// .img is settled as an ST disk by itself.
TEST(Fat12Names, ShortNamesFollowTheFlavour) {
  REQUIRE_FAT_TOOLS();
  struct Case {
    const char* name;
    const char* mkfs;
    const char* expected;
  };
  const Case cases[] = {
      {"pc.img", "", "\u20a7HORT.TXT"},
      {"st.st", "-A", "\u00dfHORT.TXT"},
      {"st.img", "-A", "\u00dfHORT.TXT"},
  };
  for (const auto& c : cases) {
    TempDir dir("qlb-fat12");
    const fs::path image = make_disk(dir, Disk{c.name, c.mkfs, 720});
    std::string bytes = read_file(image);
    const auto at = bytes.find("SHORT   TXT");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = '\x9e';
    write_file(image, bytes);
    const auto read = list_archive(image.string());
    ASSERT_FALSE(read.error) << c.name << ": " << *read.error;
    bool found = false;
    for (const auto& e : read.entries) found |= e.header.name == c.expected;
    EXPECT_TRUE(found) << c.name;
  }
}

// A long name whose checksum does not match its short entry is ignored.
TEST(Fat12Names, LongNameWithAWrongChecksumFallsBackToTheShortName) {
  REQUIRE_FAT_TOOLS();
  TempDir dir("qlb-fat12");
  const fs::path image = make_disk(dir, Disk{"pc.img", "", 720});
  std::string bytes = read_file(image);
  const auto at = bytes.find("ALONGF~1TEX");
  ASSERT_NE(at, std::string::npos);
  bytes[at - 32 + 13] = static_cast<char>(bytes[at - 32 + 13] ^ 1);  // the last long-name part before it
  write_file(image, bytes);
  const auto read = list_archive(image.string());
  ASSERT_FALSE(read.error) << *read.error;
  std::vector<std::string> names;
  for (const auto& e : read.entries) names.push_back(e.header.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "ALONGF~1.TEX"), names.end());
}

// A DOS 1.x disk has no BPB: its geometry comes from the media byte and size.
TEST(Fat12Layout, Dos1DiskWithoutBpbIsReadByMediaByteAndSize) {
  REQUIRE_FAT_TOOLS();
  TempDir dir("qlb-fat12");
  const fs::path image = make_disk(dir, Disk{"dos1.img", "-f 2 -r 112 -s 2 -S 512", 360});
  std::string bytes = read_file(image);
  ASSERT_EQ(bytes.size(), 360u * 1024);
  ASSERT_EQ(static_cast<unsigned char>(bytes[512]), 0xFD);
  std::fill(bytes.begin() + 3, bytes.begin() + 62, '\0');
  write_file(image, bytes);
  const auto read = read_archive(image.string());
  ASSERT_FALSE(read.error) << *read.error;
  EXPECT_EQ(extracted(read).size(), 5u);
}

std::string fat12_byte_patch(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

TEST(Fat12Damage, DamagedImagesEndInAnError) {
  REQUIRE_FAT_TOOLS();
  TempDir dir("qlb-fat12");
  const fs::path image = make_disk(dir, Disk{"pc.img", "", 720});
  const std::string bytes = read_file(image);
  // 720 KiB: 1 reserved sector, two FATs of 3 sectors, 112 root entries; the
  // first file, SHORT.TXT, sits in cluster 2 (its FAT entry at bytes 3-4 of the FAT).
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"tiny.img", bytes.substr(0, 100), "shorter than one sector"},
      {"cut.img", bytes.substr(0, 40000), "cut short"},
      {"nobpb.img", fat12_byte_patch(fat12_byte_patch(fat12_byte_patch(bytes, 11, 0), 12, 3), 512, 0), "BPB is not sane"},
      {"nocluster.img", fat12_byte_patch(fat12_byte_patch(bytes, 13, 0), 512, 0), "sectors per cluster"},
      // A broken BPB on a disk of a standard size falls back on the media byte.
      {"fallback.img", fat12_byte_patch(fat12_byte_patch(bytes, 13, 0), 512 + 3, '\xFF'), "outside the disk"},
      {"offdisk.img", fat12_byte_patch(fat12_byte_patch(bytes, 512 + 3, '\xFF'), 512 + 4, '\x0E'), "outside the disk"},
  };
  // A sane BPB whose FAT alone would take 256 MiB of a 720 KiB image is refused
  // before anything is allocated for it.
  std::string big_fat = bytes;
  const unsigned char bpb[] = {0x00, 0x10, 0x80, 0x01, 0x00, 0x02, 0x80, 0x00, 0x00, 0x00, 0xF9, 0xFF, 0xFF};
  std::copy(std::begin(bpb), std::end(bpb), big_fat.begin() + 11);
  big_fat.replace(32, 4, std::string("\x00\x00\x03\x00", 4));
  write_file(dir / "bigfat.img", big_fat);
  const auto big = read_archive((dir / "bigfat.img").string());
  ASSERT_TRUE(big.error);
  EXPECT_NE(big.error->find("its FAT or root directory lies past its end"), std::string::npos) << *big.error;

  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    const auto read = read_archive((dir / c.name).string());
    ASSERT_TRUE(read.error) << c.name;
    EXPECT_NE(read.error->find(c.error), std::string::npos) << c.name << ": " << *read.error;
  }
}

// A chain that comes back to a cluster it passed is an error, not a long file.
TEST(Fat12Damage, LoopingChainIsAnError) {
  REQUIRE_FAT_TOOLS();
  TempDir dir("qlb-fat12");
  fill_tree(dir / "src");
  const fs::path image = dir / "loop.img";
  ASSERT_TRUE(run(dir.path(), "mkfs.fat -C loop.img 720 >/dev/null && mcopy -i loop.img src/docs/deep/big.bin ::/"));
  std::string bytes = read_file(image);
  // big.bin starts at cluster 2; entry 3 (odd: high 12 bits of bytes 4-5) points back to 2.
  bytes[512 + 4] = static_cast<char>((bytes[512 + 4] & 0x0F) | 0x20);
  bytes[512 + 5] = 0;
  write_file(image, bytes);
  const auto read = read_archive(image.string());
  ASSERT_TRUE(read.error);
  EXPECT_NE(read.error->find("loops"), std::string::npos) << *read.error;
}

// Any byte of the boot sector, the FAT's start or the root directory set to
// $FF or $00 may fail the read but must stay inside the image (for the
// sanitizer build).
TEST(Fat12Damage, CorruptBytesStayInBounds) {
  REQUIRE_FAT_TOOLS();
  TempDir dir("qlb-fat12");
  const fs::path image = make_disk(dir, Disk{"small.img", "", 360});
  const std::string bytes = read_file(image);
  std::vector<std::size_t> spots;
  for (std::size_t at = 0; at < 64; ++at) spots.push_back(at);
  for (std::size_t at = 512; at < 512 + 48; ++at) spots.push_back(at);
  const std::size_t root = 512 * 5;  // 360 KiB: one reserved sector, two FATs of two sectors
  for (std::size_t at = root; at < root + 32 * 8; ++at) spots.push_back(at);
  for (const std::size_t at : spots) {
    for (const char value : {'\xFF', '\0'}) {
      write_file(dir / "d.img", fat12_byte_patch(bytes, at, value));
      const auto read = read_archive((dir / "d.img").string());
      if (read.error) {
        EXPECT_FALSE(read.error->empty());
      }
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
