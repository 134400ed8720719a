// Amiga hard-disk images: the six-partition fixture lists each partition as a
// folder named by its drive; disks written here (an RDB with AmigaDOS and PFS
// partitions, a bare hardfile) give back their files; a partition of another
// file system is refused on its own; damage ends in an error.
#include <gtest/gtest.h>

#include <algorithm>

#include "amiga_disk_writer.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

using test_support::shell_quote;

// Writes v big-endian, most significant byte first; for example, 0x12345678 becomes the bytes 12
// 34 56 78 at b[at] to b[at + 3].
void put_be32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// Reads the four bytes at b[at] back as a big-endian value, the inverse of put_be32; each byte
// goes through unsigned char first so bytes of 0x80 or more do not sign-extend.
std::uint32_t be32_at(const std::string& b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
         (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
}
// RDB blocks: the checksum at 8 makes their first `longs` longs add up to 0.
void rdb_checksum(std::string& b, std::size_t block, std::uint32_t longs) {
  const std::size_t at = block * 512;
  // The checksum field is cleared before summing so that its old value does not count towards the
  // sum.
  put_be32(b, at + 8, 0);
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < longs; ++i) sum += be32_at(b, at + i * 4);
  // Negating the sum modulo 2^32 makes the total, checksum included, wrap to exactly 0.
  put_be32(b, at + 8, 0u - sum);
}

struct Part {
  std::string drive;
  std::uint32_t dos_type;
  // Its size divided by kCylinder gives the cylinder count written into the PART block, so any
  // remainder would not be covered by the partition.
  std::string volume;  // the partition's blocks, a whole number of cylinders
};

// One cylinder = 1 surface x 32 blocks; the RDB and partition blocks sit in cylinder 0.
std::string rdb_disk(const std::vector<Part>& parts) {
  // 32 blocks of 512 bytes, so one cylinder is 16384 bytes; cylinder 0 holds block 0 for RDSK and
  // blocks 1 onward for one PART each.
  constexpr std::uint32_t kCylinder = 32 * 512;
  std::string disk(kCylinder, '\0');
  disk.replace(0, 4, "RDSK");
  put_be32(disk, 4, 64);
  put_be32(disk, 16, 512);
  // Block 1, where the first PART block is written below.
  put_be32(disk, 28, 1);
  put_be32(disk, 32, 0xFFFFFFFF);
  // Partitions are laid out back to back from cylinder 1, in the same order their volumes are
  // appended; two 64-cylinder volumes take cylinders 1 to 64 and 65 to 128.
  std::uint32_t low = 1;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t at = (i + 1) * 512;
    disk.replace(at, 4, "PART");
    put_be32(disk, at + 4, 64);
    // Each PART links to the next block, and the last one ends the list with 0xFFFFFFFF.
    put_be32(disk, at + 16, i + 1 < parts.size() ? static_cast<std::uint32_t>(i + 2) : 0xFFFFFFFF);
    // The drive name is stored as a length byte followed by its characters.
    disk[at + 36] = static_cast<char>(parts[i].drive.size());
    disk.replace(at + 37, parts[i].drive.size(), parts[i].drive);
    const auto cylinders = static_cast<std::uint32_t>(parts[i].volume.size() / kCylinder);
    put_be32(disk, at + 128, 16);
    put_be32(disk, at + 132, 128);
    put_be32(disk, at + 140, 1);
    put_be32(disk, at + 148, 32);
    put_be32(disk, at + 152, 2);
    put_be32(disk, at + 164, low);
    put_be32(disk, at + 168, low + cylinders - 1);
    put_be32(disk, at + 192, parts[i].dos_type);
    // Each PART is checksummed once its fields are final, and block 0 only after the loop.
    rdb_checksum(disk, i + 1, 64);
    low += cylinders;
  }
  rdb_checksum(disk, 0, 64);
  // The volumes follow cylinder 0 directly, which matches the low cylinders counted above.
  for (const auto& p : parts) disk += p.volume;
  return disk;
}

// The default of 64 cylinders gives the writer 64 * 32 = 2048 blocks; the file always goes into a
// "docs" folder under the root.
std::string volume_with(unsigned flags, const std::string& file, const std::string& data, std::uint32_t cylinders = 64) {
  AmigaDiskWriter w(flags, cylinders * 32);
  const auto folder = w.add_folder(w.root(), "docs");
  w.add_file(folder, file, data);
  return w.image();
}

// Only entries that carry data are kept, keyed by their full path, so folders drop out.
std::map<std::string, std::string> extracted(const ReadResult& read) {
  std::map<std::string, std::string> out;
  for (const auto& e : read.entries)
    if (e.data) out[e.header.name] = *e.data;
  return out;
}

TEST(HdfFixture, SixPartitionsListAsFoldersNamedByTheirDrives) {
  QLB_FIXTURE(gz, "amiga/adflib_a590_WD93028XA_6parts.hdd.gz");
  TempDir dir("qlb-hdf");
  ASSERT_TRUE(run(dir.path(), "gunzip -c " + shell_quote(gz) + " > disk.hdf"));
  const auto read = read_archive((dir / "disk.hdf").string());
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  std::vector<std::string> top;
  for (const auto& e : read.entries) {
    // A name without a slash is a partition's top folder.
    if (e.header.name.find('/') == std::string::npos) {
      EXPECT_EQ(e.header.kind, EntryKind::Folder) << e.header.name;
      top.push_back(e.header.name);
    }
  }
  EXPECT_EQ(top, (std::vector<std::string>{"OFS", "OFS INTL", "OFS DirCache", "FFS", "FFS INTL", "FFS DirCache"}));
  // Each partition holds a trash-can icon of 1172 bytes (the icons differ only
  // in the memory pointers Workbench saved in them).
  const auto files = extracted(read);
  // Six files in all means each partition holds only its trash-can icon.
  ASSERT_EQ(files.size(), 6u);
  for (const auto& drive : top) {
    ASSERT_EQ(files.count(drive + "/Trashcan.info"), 1u) << drive;
    const std::string& icon = files.at(drive + "/Trashcan.info");
    EXPECT_EQ(icon.size(), 1172u) << drive;
    EXPECT_EQ(icon.substr(0, 2), "\xE3\x10") << drive;  // the icon file's magic
  }
}

TEST(HdfDisk, RdbPartitionsBecomeFoldersAndOtherFileSystemsAreRefusedAlone) {
  const std::string ofs_data = sample_text(20000, 1);
  const std::string ffs_data = sample_noise(300000, 2);
  // The PFS0 volume is all zeros; only its dos_type marks it as another file system.
  const std::string disk = rdb_disk({{"DH0", 0x444F5300, volume_with(0, "a.txt", ofs_data)},
                                     {"PFS0", 0x50465303, std::string(64 * 32 * 512, '\0')},
                                     {"DH1", 0x444F5303, volume_with(3, "b.bin", ffs_data)}});
  TempDir dir("qlb-hdf");
  write_file(dir / "disk.hdf", disk);
  const auto listed = list_archive((dir / "disk.hdf").string());
  ASSERT_FALSE(listed.error) << *listed.error;
  std::vector<std::string> names;
  for (const auto& e : listed.entries) names.push_back(e.header.name);
  // Listing succeeds with PFS0 named but empty and placed last, so the refusal shows up only when
  // reading.
  EXPECT_EQ(names, (std::vector<std::string>{"DH0", "DH0/docs", "DH0/docs/a.txt", "DH1", "DH1/docs",
                                             "DH1/docs/b.bin", "PFS0"}));
  const auto read = read_archive((dir / "disk.hdf").string());
  EXPECT_EQ(extracted(read), (std::map<std::string, std::string>{{"DH0/docs/a.txt", ofs_data},
                                                                 {"DH1/docs/b.bin", ffs_data}}));
  // Both other partitions are extracted in full before the error at the extract stage.
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error_stage, "extract");
  EXPECT_NE(read.error->find("partition PFS0 holds another file system (PFS\\3)"), std::string::npos) << *read.error;
}

TEST(HdfDisk, BarePartitionIsReadAsOneVolume) {
  const std::string data = sample_text(5000, 3);
  TempDir dir("qlb-hdf");
  write_file(dir / "hardfile.hdf", volume_with(1, "c.txt", data));
  const auto read = read_archive((dir / "hardfile.hdf").string());
  ASSERT_FALSE(read.error) << *read.error;
  // With no RDB there is no drive folder, so paths start at the volume's root.
  EXPECT_EQ(extracted(read), (std::map<std::string, std::string>{{"docs/c.txt", data}}));
}

TEST(HdfDamage, DamagedDisksEndInAnError) {
  const std::string good = rdb_disk({{"DH0", 0x444F5300, volume_with(0, "a.txt", "x")}});
  std::string bad_rdb = good;
  // The byte lies inside the 64 summed longs of block 0 and is left without a new checksum.
  bad_rdb[100] ^= 1;
  std::string loop = good;  // the partition list points back at itself
  put_be32(loop, 512 + 16, 1);
  // Re-checksumming the damaged PART block leaves the link as the only fault.
  rdb_checksum(loop, 1, 64);
  std::string geometry = good;
  put_be32(geometry, 512 + 140, 0);
  rdb_checksum(geometry, 1, 64);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"cut.hdf", good.substr(0, 32 * 512 + 600 * 512), "Partition DH0: The image is cut short"},
      {"pastend.hdf", good.substr(0, 32 * 512), "partition DH0 lies past the end of the image"},
      {"rdb.hdf", bad_rdb, "Rigid Disk Block (block 0) fails its checksum"},
      {"loop.hdf", loop, "loops"},
      {"geometry.hdf", geometry, "impossible geometry"},
      {"none.hdf", std::string(4096, 'x'), "Not an Amiga hard-disk image"},
  };
  TempDir dir("qlb-hdf");
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    const auto read = read_archive((dir / c.name).string());
    ASSERT_TRUE(read.error) << c.name;
    EXPECT_NE(read.error->find(c.error), std::string::npos) << c.name << ": " << *read.error;
  }
}

// Any byte of the RDB or the partition block set to $FF or $00, checksums made
// good again, may fail the read but must stay inside the image.
TEST(HdfDamage, CorruptRdbBytesStayInBounds) {
  // Four cylinders (128 blocks) keep each of the many damaged reads small.
  const std::string good = rdb_disk({{"DH0", 0x444F5301, volume_with(1, "a.txt", "abc", 4)}});
  TempDir dir("qlb-hdf");
  for (std::size_t block = 0; block < 2; ++block) {
    // Every second byte of the first 256 bytes of each block, which are the 64 longs the checksum
    // covers.
    for (std::size_t at = block * 512; at < block * 512 + 256; at += 2) {
      // Bytes 8 to 11 are the checksum itself and would be overwritten by rdb_checksum.
      if (at % 512 >= 8 && at % 512 < 12) continue;
      for (const char value : {'\xFF', '\0'}) {
        std::string damaged = good;
        damaged[at] = value;
        rdb_checksum(damaged, block, 64);
        write_file(dir / "d.hdf", damaged);
        const auto read = read_archive((dir / "d.hdf").string());
        if (read.error) {
          EXPECT_FALSE(read.error->empty());
        }
      }
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
