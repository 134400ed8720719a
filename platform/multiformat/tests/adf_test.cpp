// Amiga floppy images: the two fixture disks extract what unadf (ADFlib)
// extracts; volumes written here block by block in every DOS\0-5 flavour, DD
// and HD, give back their folders, a large file and links; damage ends in an
// error or, for an OFS data block, in an error when that file is extracted.
#include <gtest/gtest.h>

#include <algorithm>

#include "amiga_disk_writer.hpp"
#include "quillbark/common/charset.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

using test_support::shell_quote;

std::map<std::string, std::string> extracted(const ReadResult& read) {
  std::map<std::string, std::string> out;
  for (const auto& e : read.entries)
    if (e.data) out[e.header.name] = *e.data;
  return out;
}

std::vector<std::string> names_of(const ReadResult& read, EntryKind kind) {
  std::vector<std::string> out;
  for (const auto& e : read.entries)
    if (e.header.kind == kind) out.push_back(e.header.name);
  std::sort(out.begin(), out.end());
  return out;
}

// unadf writes the Latin-1 name bytes as they are; the reader gives UTF-8.
std::map<std::string, std::string> unadf_extract(const TempDir& dir, const fs::path& image) {
  if (!have_tool("unadf")) {
    ADD_FAILURE() << "unadf is needed (Debian unadf)";
    return {};
  }
  EXPECT_TRUE(run(dir.path(), "mkdir -p unadf && unadf " + shell_quote(image) + " -d unadf >/dev/null"));
  std::map<std::string, std::string> out;
  for (auto& [name, data] : files_under(dir / "unadf")) {
    std::string utf8;
    for (const unsigned char c : name) charset::append_utf8(utf8, c);
    out[charset::is_valid_utf8(name) ? name : utf8] = data;
  }
  return out;
}

TEST(AdfFixtures, OfsDiskExtractsWhatUnadfGives) {
  QLB_FIXTURE(path, "amiga/patool_t.adf");
  TempDir dir("qlb-adf");
  const auto read = read_archive(path.string());
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].header.name, "arexx.dox");
  EXPECT_EQ(read.entries[0].header.size, 309090u);
  EXPECT_EQ(extracted(read), unadf_extract(dir, path));
}

TEST(AdfFixtures, FfsDirCacheDiskWithLinksExtractsWhatUnadfGives) {
  QLB_FIXTURE(path, "amiga/adflib_testffs.adf");
  TempDir dir("qlb-adf");
  const auto read = read_archive(path.string());
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  const auto files = extracted(read);
  EXPECT_EQ(files, unadf_extract(dir, path));
  EXPECT_EQ(files.at("mod.And.DistantCall").size(), 145360u);
  EXPECT_EQ(files.at("secret.S").size(), 1092u);
  EXPECT_EQ(files.at("fran\u00e7ais").size(), 1u);
  EXPECT_EQ(names_of(read, EntryKind::Link),
            (std::vector<std::string>{"hlink_blue", "hlink_dir1", "hlink_dir2", "same_hash/dir_1a",
                                      "same_hash2/file_5u", "same_hash3/dir_1a", "slink_dir1"}));
  const auto folders = names_of(read, EntryKind::Folder);
  for (const char* f : {"dir_1", "dir_2", "dir_2/dir_21", "empty_dir", "same_hash", "same_hash2", "same_hash3"})
    EXPECT_NE(std::find(folders.begin(), folders.end(), f), folders.end()) << f;
}

struct Volume {
  unsigned flags;
  std::uint32_t blocks;
};

// A tree with a nested folder, a file needing several extension blocks, an
// empty file, a Latin-1 name and a hard and a soft link.
std::string sample_volume(const Volume& v, std::map<std::string, std::string>& files) {
  AmigaDiskWriter w(v.flags, v.blocks);
  files = {{"readme", sample_text(1500, 1)},
           {"tools/big.bin", sample_noise(v.blocks > 1760 ? 400000 : 150000, 2)},
           {"tools/deep/empty", ""},
           {"na\u00efve.txt", sample_text(30, 3)}};
  const auto readme = w.add_file(w.root(), "readme", files["readme"]);
  const auto tools = w.add_folder(w.root(), "tools");
  w.add_file(tools, "big.bin", files["tools/big.bin"]);
  const auto deep = w.add_folder(tools, "deep");
  w.add_file(deep, "empty", "");
  w.add_file(w.root(), "na\xefve.txt", files["na\u00efve.txt"]);
  w.add_hard_link(deep, "readme.link", readme, false);
  w.add_hard_link(w.root(), "up", tools, true);
  w.add_soft_link(tools, "soft", "Test:readme");
  return w.image();
}

class AdfVolume : public ::testing::TestWithParam<Volume> {};

TEST_P(AdfVolume, WrittenVolumeGivesBackItsTree) {
  std::map<std::string, std::string> files;
  TempDir dir("qlb-adf");
  write_file(dir / "disk.adf", sample_volume(GetParam(), files));
  const auto read = read_archive((dir / "disk.adf").string());
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  EXPECT_EQ(extracted(read), files);
  EXPECT_EQ(names_of(read, EntryKind::Folder), (std::vector<std::string>{"tools", "tools/deep"}));
  EXPECT_EQ(names_of(read, EntryKind::Link), (std::vector<std::string>{"tools/deep/readme.link", "tools/soft", "up"}));
  // unadf reads the same volume to the same files (it skips links).
  EXPECT_EQ(unadf_extract(dir, dir / "disk.adf"), files);
}

INSTANTIATE_TEST_SUITE_P(Flavours, AdfVolume,
                         ::testing::Values(Volume{0, 1760}, Volume{1, 1760}, Volume{2, 1760}, Volume{3, 1760},
                                           Volume{4, 1760}, Volume{5, 1760}, Volume{0, 3520}, Volume{1, 3520}),
                         [](const auto& info) {
                           return "DOS" + std::to_string(info.param.flags) + (info.param.blocks > 1760 ? "_HD" : "_DD");
                         });

// Some disks were imaged with 84 tracks: the file system still ends at 80.
TEST(AdfVolumeSize, DiskWithExtraTracksFindsItsRoot) {
  std::map<std::string, std::string> files;
  std::string disk = sample_volume(Volume{0, 1760}, files);
  disk.append(4 * 11264, '\0');
  TempDir dir("qlb-adf");
  write_file(dir / "84.adf", disk);
  const auto read = read_archive((dir / "84.adf").string());
  ASSERT_FALSE(read.error) << *read.error;
  EXPECT_EQ(extracted(read), files);
}

std::uint32_t be32_at(const std::string& b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
         (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
}
void put_be32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// Sets a block's checksum so its longs add up to 0 again.
void fix_checksum(std::string& b, std::size_t block) {
  const std::size_t at = block * 512;
  put_be32(b, at + 20, 0);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 512; i += 4) sum += be32_at(b, at + i);
  put_be32(b, at + 20, 0u - sum);
}

TEST(AdfDamage, DamagedDisksEndInAnError) {
  AmigaDiskWriter ofs(0, 1760);
  const auto head = ofs.add_file(ofs.root(), "file", sample_text(3000, 4));
  const std::string disk = ofs.image();
  const std::size_t root = 880 * 512;

  std::string bad_root = disk;
  bad_root[root + 300] ^= 1;
  std::string loop = disk;  // the file's hash chain points back at itself
  put_be32(loop, head * 512 + 512 - 16, head);
  fix_checksum(loop, head);
  std::string not_dos = disk;
  not_dos.replace(0, 4, "NDOS");
  std::string pfs = disk;
  pfs.replace(0, 4, "PFS\x01");
  std::string huge = disk;  // a size the disk could never hold
  put_be32(huge, head * 512 + 512 - 188, 0x7FFFFFFF);
  fix_checksum(huge, head);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"cut.adf", disk.substr(0, 400000), "cut short"},
      {"badroot.adf", bad_root, "fails its checksum"},
      {"loop.adf", loop, "loop"},
      {"ndos.adf", not_dos, "Not an AmigaDOS volume"},
      {"pfs.adf", pfs, "another file system (PFS.)"},
      {"huge.adf", huge, "more than the volume holds"},
  };
  TempDir dir("qlb-adf");
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    const auto read = read_archive((dir / c.name).string());
    ASSERT_TRUE(read.error) << c.name;
    EXPECT_NE(read.error->find(c.error), std::string::npos) << c.name << ": " << *read.error;
  }
}

// An OFS data block that fails its checksum leaves the listing whole; only
// extracting that file fails, naming the block.
TEST(AdfDamage, BadOfsDataBlockFailsOnlyItsFile) {
  AmigaDiskWriter ofs(0, 1760);
  ofs.add_file(ofs.root(), "good", "fine");
  const auto head = ofs.add_file(ofs.root(), "bad", sample_text(3000, 5));
  std::string disk = ofs.image();
  const std::uint32_t first_data = be32_at(disk, head * 512 + 16);
  disk[first_data * 512 + 100] ^= 0x20;
  TempDir dir("qlb-adf");
  write_file(dir / "d.adf", disk);
  const auto listed = list_archive((dir / "d.adf").string());
  ASSERT_FALSE(listed.error) << *listed.error;
  EXPECT_EQ(listed.entries.size(), 2u);
  const auto read = read_archive((dir / "d.adf").string());
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error_stage, "extract");
  EXPECT_NE(read.error->find("'bad': data block"), std::string::npos) << *read.error;
  EXPECT_NE(read.error->find("checksum"), std::string::npos) << *read.error;
}

// Any byte of the root block or a header block set to $FF or $00 may fail the
// read but must stay inside the image (for the sanitizer build).
TEST(AdfDamage, CorruptHeaderBytesStayInBounds) {
  std::map<std::string, std::string> files;
  const std::string disk = sample_volume(Volume{1, 1760}, files);
  TempDir dir("qlb-adf");
  for (const std::size_t block : {880u, 882u, 883u}) {
    for (std::size_t at = block * 512; at < block * 512 + 512; at += 7) {
      for (const char value : {'\xFF', '\0'}) {
        std::string damaged = disk;
        damaged[at] = value;
        fix_checksum(damaged, block);  // so the walk trusts the damaged block
        write_file(dir / "d.adf", damaged);
        const auto read = read_archive((dir / "d.adf").string());
        if (read.error) {
          EXPECT_FALSE(read.error->empty());
        }
      }
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
