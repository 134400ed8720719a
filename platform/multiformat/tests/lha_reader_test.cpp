// The LHA reader against archives of many systems' writers (the lzh fixtures),
// archives made here by jlha and checked against lhasa's extraction, an ICE file,
// names in Shift_JIS and EUC-KR, and damaged copies.
#include <gtest/gtest.h>

#include "quillbark/testing/support.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

struct LzhFile {
  std::string name;
  std::uint64_t size;
  std::uint32_t crc32;
};

struct LzhCase {
  const char* fixture;
  LzhFile file;
  int folders;  // -lhd- entries
};

const LzhFile kGpl{"gpl-2", 18092, 0x4E46F4A1};
const LzhFile kHello{"subdir/subdir2/hello.txt", 12, 0xAF083B2D};

const LzhCase kCases[] = {
    {"lzh/lhasa_generated_lzs_lzs.lzh", kGpl, 0},
    {"lzh/lhasa_larc333_long.lzh", {"long.txt", 1241658, 0x06788E85}, 0},
    {"lzh/lhasa_larc333_lz4.lzh", {"gpl-2.gz", 6829, 0xE4690583}, 0},
    {"lzh/lhasa_larc333_lz5.lzh", kGpl, 0},
    {"lzh/lhasa_lha_amiga_122_level0.lzh", kHello, 0},
    {"lzh/lhasa_lha_amiga_122_level1.lzh", kHello, 0},
    {"lzh/lhasa_lha_amiga_122_level2.lzh", kHello, 0},
    {"lzh/lhasa_lha_amiga_122_lh1.lzh", kGpl, 0},
    {"lzh/lhasa_lha_amiga_122_lh4.lzh", kGpl, 0},
    {"lzh/lhasa_lha_os2_208_h3_lfn.lzh", {"Long Filename.txt", 14, 0xB19B306E}, 0},
    {"lzh/lhasa_lha_os2_208_h3_lh5.lzh", kGpl, 0},
    {"lzh/lhasa_lha_os2_208_h3_subdir.lzh", {"subdir/subdir2/HELLO.TXT", 14, 0xB19B306E}, 2},
    {"lzh/lhasa_lha_x68k_213_h1_lh5.lzh", {"GPL-2", 18092, 0x4E46F4A1}, 0},
    {"lzh/lhasa_lha_x68k_213_h2_subdir.lzh", {"subdir/subdir2/HELLO.TXT", 12, 0xAF083B2D}, 2},
    {"lzh/lhasa_lharc113_lh0.lzh", {"gpl-2.gz", 6829, 0xE4690583}, 0},
    {"lzh/lhasa_lharc113_lh1.lzh", kGpl, 0},
    {"lzh/lhasa_lharc113_long.lzh", {"long.txt", 1241658, 0x06788E85}, 0},
    {"lzh/lhasa_lharc113_subdir.lzh", kHello, 0},
    {"lzh/lhasa_lharc_atari_313a_h1_lz5.lzh", {"gpl2", 18092, 0x4E46F4A1}, 0},
    {"lzh/lhasa_lharc_atari_313a_h2_subdir.lzh", kHello, 0},
    {"lzh/lhasa_lhmelt_16536_h0_lh6.lzh", kGpl, 0},
    {"lzh/lhasa_lhmelt_16536_h0_lh7.lzh", kGpl, 0},
    {"lzh/lhasa_lhmelt_16536_h1_subdir.lzh", kHello, 1},
    {"lzh/lhasa_lhmelt_16536_h2_lh1.lzh", kGpl, 0},
};

TEST(LhaReader, ListsAndExtractsEveryFixture) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    QLB_FIXTURE(path, c.fixture);
    auto read = read_archive(path.string());
    ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
    int folders = 0, files = 0;
    for (const auto& e : read.entries) {
      if (e.header.kind == EntryKind::Folder) {
        ++folders;
        continue;
      }
      ++files;
      EXPECT_EQ(e.header.kind, EntryKind::File);
      EXPECT_EQ(e.header.name, c.file.name);
      EXPECT_EQ(e.header.size, c.file.size);
      ASSERT_TRUE(e.data);
      EXPECT_EQ(e.data->size(), c.file.size);
      EXPECT_EQ(crc32_of(*e.data), c.file.crc32);
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(folders, c.folders);
  }
}

// Archives made by jlha at every header level and method it writes, against jlha's and lhasa's extraction.
TEST(LhaReader, MatchesLhasaOnJlhaArchives) {
  QLB_NEED_TOOL("jlha");
  QLB_NEED_TOOL("lhasa");
  TempDir dir;
  write_file(dir / "src" / "hello.txt", "Hello, archive\n");
  write_file(dir / "src" / "empty.dat", "");
  write_file(dir / "src" / "big.txt", sample_text(300000, 31));
  write_file(dir / "src" / "sub" / "noise.bin", sample_noise(70000, 32));
  const std::string files = " src/hello.txt src/empty.dat src/big.txt src/sub/noise.bin";
  struct Case { const char* archive; const char* options; };
  const Case cases[] = {
      {"h0.lzh", "a0"}, {"h1.lzh", "a1"}, {"h2.lzh", "a2"}, {"o6.lzh", "ao6"}, {"o7.lzh", "ao7"}, {"z.lzh", "az"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    ASSERT_TRUE(run(dir.path(), std::string("jlha ") + c.options + " " + c.archive + files));
    auto ref = dir / (std::string("ref_") + c.archive);
    fs::create_directories(ref);
    ASSERT_TRUE(run(ref, std::string("lhasa xq ../") + c.archive));
    auto expected = files_under(ref);
    // jlha's own extraction agrees with lhasa's.
    auto own = dir / (std::string("own_") + c.archive);
    fs::create_directories(own);
    ASSERT_TRUE(run(own, std::string("jlha x ../") + c.archive + " >/dev/null"));
    EXPECT_TRUE(files_under(own) == expected);
    auto read = read_archive((dir / c.archive).string());
    ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
    std::size_t files_read = 0;
    for (const auto& e : read.entries) {
      if (e.header.kind != EntryKind::File) continue;
      ++files_read;
      SCOPED_TRACE(e.header.name);
      ASSERT_TRUE(expected.contains(e.header.name));
      ASSERT_TRUE(e.data);
      EXPECT_TRUE(*e.data == expected[e.header.name]);
      EXPECT_EQ(e.header.size, e.data->size());
    }
    EXPECT_EQ(files_read, expected.size());
  }
}

// An ICE file is an LHA archive under another name.
TEST(LhaReader, ReadsAnIceFileAsLha) {
  QLB_FIXTURE(lh1, "lzh/lhasa_lharc113_lh1.lzh");
  TempDir dir;
  fs::copy_file(lh1, dir / "GAME.ICE");
  auto read = read_archive((dir / "GAME.ICE").string());
  ASSERT_FALSE(read.error) << *read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].header.name, "gpl-2");
  ASSERT_TRUE(read.entries[0].data);
  EXPECT_EQ(crc32_of(*read.entries[0].data), kGpl.crc32);
}

std::uint16_t crc16_arc(std::string_view data) {
  std::uint16_t crc = 0;
  for (unsigned char ch : data) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A level-1 -lh0- entry written byte by byte, for names no tool here writes; os 0 makes it level 0.
std::string stored_entry(const std::string& name, const std::string& data, char os) {
  std::string h;
  h += "-lh0-";
  put_le(h, data.size(), 4);
  put_le(h, data.size(), 4);
  put_le(h, 0x58B0B90D, 4);
  h += os ? '\x20' : '\0';
  h += os ? '\1' : '\0';
  h += static_cast<char>(name.size());
  h += name;
  put_le(h, crc16_arc(data), 2);
  if (os) {
    h += os;
    put_le(h, 0, 2);  // no extended headers
  }
  unsigned sum = 0;
  for (unsigned char ch : h) sum += ch;
  return std::string(1, static_cast<char>(h.size())) + static_cast<char>(sum & 0xFF) + h + data;
}

TEST(LhaReader, NamesAreDecodedAsTheirSystemSuggests) {
  struct Case { const char* what; std::string raw; char os; const char* shown; };
  const Case cases[] = {
      {"Shift_JIS from MS-DOS, with 0x5C as a second byte", "\x95\x5C\x8E\xA6\\a.txt", 'M', "\xE8\xA1\xA8\xE7\xA4\xBA/a.txt"},
      {"Shift_JIS in a level-0 header", "\x83\x65\x83\x58\x83\x67.TXT", 0, "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt"},
      {"EUC-KR pairs", "\xC7\xD1\xB1\xDB.txt", 'M', "\xED\x95\x9C\xEA\xB8\x80.txt"},
      {"UTF-8 from Unix", "\xED\x95\x9C.txt", 'U', "\xED\x95\x9C.txt"},
      {"Latin-1 from the Amiga", "M\xFCller", 'A', "M\xC3\xBCller"},
      {"CP437 from OS/2", "\x81" "ber", '2', "\xC3\xBC" "ber"},
      {"0xFF between folders, capitals from MS-DOS", "DIR\xFF" "FILE.TXT", 'M', "dir/file.txt"},
      {"capitals from Human68K keep their case", "README.DOC", 'H', "README.DOC"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "n.lzh", stored_entry(c.raw, "data", c.os) + std::string(1, '\0'));
    auto read = read_archive((dir / "n.lzh").string());
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].header.name, c.shown);
    ASSERT_TRUE(read.entries[0].data);
    EXPECT_EQ(*read.entries[0].data, "data");
  }
  // A self-extracting program before the first header is passed over.
  write_file(dir / "sfx.lzh", "MZ" + std::string(5000, 'x') + stored_entry("A.TXT", "data", 'M') + std::string(1, '\0'));
  auto sfx = read_archive((dir / "sfx.lzh").string());
  ASSERT_FALSE(sfx.error) << *sfx.error;
  ASSERT_EQ(sfx.entries.size(), 1u);
  EXPECT_EQ(sfx.entries[0].header.name, "a.txt");
}

TEST(LhaReader, DamageEndsWithAClearText) {
  QLB_FIXTURE(lh5, "lzh/lhasa_lha_os2_208_h3_lh5.lzh");
  QLB_FIXTURE(lh1, "lzh/lhasa_lharc113_lh1.lzh");
  QLB_FIXTURE(lz5, "lzh/lhasa_larc333_lz5.lzh");
  const std::string entry = stored_entry("A.TXT", "some data", 'M');
  struct Damage { const char* what; std::string bytes; const char* error; };
  std::vector<Damage> cases;
  cases.push_back({"not an archive", "plain text", "The file is not an LHA archive"});
  std::string sum = entry;
  sum[1] ^= 1;
  cases.push_back({"level-1 checksum", sum, "The LHA header at offset 0 is damaged (its checksum does not match)"});
  std::string crc = entry + std::string(1, '\0');
  crc[crc.size() - 2] ^= 1;
  cases.push_back({"data CRC", crc, "CRC error in 'a.txt'"});
  // A level-0 header that says it is 20 bytes long, too short for its name's length (found by fuzzing).
  std::string shorter(40, '\0');
  shorter[0] = 18;
  shorter.replace(2, 5, "-lh0-");
  unsigned short_sum = 0;
  for (std::size_t i = 2; i < 20; ++i) short_sum += static_cast<unsigned char>(shorter[i]);
  shorter[1] = static_cast<char>(short_sum & 0xFF);
  cases.push_back({"header shorter than its fields", shorter, "The LHA header at offset 0 is damaged (it is too short)"});
  cases.push_back({"cut in the data", entry.substr(0, entry.size() - 3),
                   "The data of the entry at offset 0 runs past the end of the archive"});
  TempDir dir;
  QLB_NEED_TOOL("jlha");
  write_file(dir / "src" / "a.txt", "some data");
  ASSERT_TRUE(run(dir.path(), "jlha a2 h2.lzh src/a.txt"));
  std::string level2 = read_file(dir / "h2.lzh");
  level2[level2.find("a.txt")] ^= 0x20;  // the name, covered by the header's CRC
  cases.push_back({"level-2 header CRC", level2, "The LHA header at offset 0 is damaged (its CRC does not match)"});
  for (const auto& d : cases) {
    SCOPED_TRACE(d.what);
    write_file(dir / "bad.lzh", d.bytes);
    auto read = read_archive((dir / "bad.lzh").string());
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error, d.error);
  }
  // Cuts and flipped bytes in every method's data end in a text, never a crash.
  for (const auto& path : {lh5, lh1, lz5}) {
    const std::string good = read_file(path);
    for (std::size_t keep = 0; keep < good.size(); keep += 331) {
      write_file(dir / "cut.lzh", good.substr(0, keep));
      EXPECT_TRUE(read_archive((dir / "cut.lzh").string()).error) << keep;
    }
    for (std::size_t at = 0; at < good.size(); at += 67) {
      std::string flipped = good;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x81);
      write_file(dir / "flip.lzh", flipped);
      auto read = read_archive((dir / "flip.lzh").string());
      if (at >= 40) {
        EXPECT_TRUE(read.error) << at;  // the data is covered by its CRC-16
      }
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
