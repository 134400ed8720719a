// The 7z reader against archives made by 7zz: every method it decodes, solid and
// not, encrypted data and headers, names and empty entries, the sample
// fixtures, damage, and headers that declare more than a file can hold.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "quillbark/multiformat/reader.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

// Lowercases byte by byte, passing each byte through unsigned char so that bytes above 0x7F never
// reach std::tolower as negative values; the wrong-password check uses it to find "password" in
// any case.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Words shaped like RISC-V calls and AUIPC+ADDI pairs among noise, so the RISC-V
// converter has conversions (and near misses) to undo.
std::string riscv_like(std::size_t words, unsigned seed) {
  // Each word slot k owns noise bytes 8k to 8k+6: the first three feed r, and the next four are
  // copied as-is in the default case, so the two uses never overlap.
  std::string noise = sample_noise(words * 8, seed), out;
  auto word = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  for (std::size_t k = 0; k < words; ++k) {
    // r is a 24-bit value built little-endian from three noise bytes, so every instruction gets a
    // different immediate.
    const auto r = static_cast<std::uint32_t>(static_cast<unsigned char>(noise[8 * k])) |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(noise[8 * k + 1])) << 8 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(noise[8 * k + 2])) << 16;
    // Each group of four slots writes 4 + 8 + 4 + 4 bytes, so riscv_like(40000, …) gives 10000
    // groups of 20 bytes, or 200000 bytes.
    switch (k % 4) {
      // r << 12 fills bits 12 to 31 of the word, so r's top four bits fall off the 32-bit value.
      case 0: word(0xEF | (1u << 7) | (r << 12)); break;                                // JAL ra
      // The ADDI uses t0 as both source and destination, pairing it with the AUIPC before it; r <<
      // 20 keeps only r's low 12 bits as its immediate.
      case 1: word(0x17 | (5u << 7) | (r << 12)), word(0x13 | (5u << 7) | (5u << 15) | (r << 20)); break;  // AUIPC t0 + ADDI
      // An AUIPC into x2 with no matching ADDI.
      case 2: word(0x17 | (2u << 7) | (r << 12)); break;                                // rd = x2: left alone
      // Four raw noise bytes from offset 8k + 3, which r never reads.
      default: out.append(noise, 8 * k + 3, 4);
    }
  }
  return out;
}

// Text, noise, an x86 executable and RISC-V-like code (for the branch converters),
// an empty file, an empty folder, and names in Korean and with an emoji.
void make_tree(const fs::path& root) {
  // Seed 9 makes the content repeatable, so the archives and 7zz's extractions agree on every run.
  write_file(root / "riscv.bin", riscv_like(40000, 9));
  write_file(root / "text.txt", sample_text(200000, 1));
  write_file(root / "noise.bin", sample_noise(70000, 2));
  write_file(root / "empty.dat", "");
  write_file(root / "sub" / "deeper" / "x.txt", sample_text(5000, 3));
  // A folder and a file name given as raw UTF-8 bytes, to check multibyte names survive both
  // archiving and reading.
  write_file(root / "\xED\x8F\xB4\xEB\x8D\x94" / "\xED\x95\x9C\xEA\xB8\x80.txt", sample_text(999, 4));  // 폴더/한글.txt
  write_file(root / "smile \xF0\x9F\x98\x80.txt", "emoji\n");                                          // smile 😀.txt
  // Copies the host's /bin/ls, so the suite needs that file to exist.
  write_file(root / "prog", read_file("/bin/ls"));
  // Created as a folder only, with no file inside, so it can reach the reader only as a Folder
  // entry.
  fs::create_directories(root / "nothing here");
}

// Every file 7zz extracted is extracted byte for byte, with the same folders.
void expect_like_7zz(const ReadResult& read, const fs::path& reference) {
  // Streaming the stage along with the message shows where reading stopped; an ASSERT here leaves
  // only this helper, so the caller carries on with the next case.
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  std::map<std::string, std::string> got;
  std::set<std::string> folders;
  for (const auto& entry : read.entries) {
    // Folder names are kept only for the empty-folder check at the end; entries of any kind other
    // than File are not compared.
    if (entry.header.kind == EntryKind::Folder) folders.insert(entry.header.name);
    if (entry.header.kind != EntryKind::File) continue;
    ASSERT_TRUE(entry.data) << entry.header.name;
    // The size declared in the header must match the number of bytes actually decoded.
    EXPECT_EQ(entry.header.size, entry.data->size()) << entry.header.name;
    got[entry.header.name] = *entry.data;
  }
  auto expected = files_under(reference);
  // Equal counts plus a lookup for each expected name mean the reader yields no extra files and
  // misses none.
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << "missing " << name;
    EXPECT_TRUE(it->second == bytes) << "bytes differ for " << name;
  }
  // Entry names begin with "src/" because 7zz is run on the relative path src, and folder names
  // carry a trailing slash.
  EXPECT_TRUE(folders.contains("src/nothing here/"));
}

// name becomes both the archive's file name and the suffix of its reference folder; switches is
// pasted into the 7zz command unchanged.
struct MethodCase {
  const char* name;
  const char* switches;
};

// One archive per method or chain, as `7zz a` writes it with these switches.
const MethodCase kMethods[] = {
    {"copy", "-m0=Copy"},
    {"deflate", "-m0=Deflate -ms=off"},
    {"deflate64", "-m0=Deflate64"},
    {"bzip2", "-m0=BZip2"},
    {"ppmd", "-m0=PPMd -ms=off"},
    {"ppmd_solid_o32", "-m0=PPMd:o=32:mem=16m -ms=on"},
    {"lzma", "-m0=LZMA -ms=off"},
    {"lzma2_solid", "-m0=LZMA2 -ms=on"},
    {"lzma2_nonsolid", "-m0=LZMA2 -ms=off"},
    {"delta", "-m0=Delta:4 -m1=LZMA2"},
    {"bcj", "-m0=BCJ -m1=LZMA2"},
    {"bcj_deflate", "-m0=BCJ -m1=Deflate"},
    {"arm", "-m0=ARM -m1=LZMA2"},
    {"armt", "-m0=ARMT -m1=LZMA"},
    {"arm64", "-m0=ARM64 -m1=LZMA2"},
    {"ppc", "-m0=PPC -m1=LZMA2"},
    {"sparc", "-m0=SPARC -m1=LZMA2"},
    {"ia64", "-m0=IA64 -m1=LZMA2"},
    {"riscv", "-m0=RISCV -m1=LZMA2"},
    {"riscv_bzip2", "-m0=RISCV -m1=BZip2"},
    {"bcj2", "-mf=BCJ2"},
    {"bcj2_solid_off", "-mf=BCJ2 -ms=off"},
    {"aes_lzma2", "-psecret -mhe=off"},
    {"aes_header", "-psecret -mhe=on"},
    {"aes_bzip2_nonsolid", "-m0=BZip2 -psecret -ms=off"},
    {"plain_header", "-mhc=off"},
};

class SevenZipArchives : public ::testing::Test {
 protected:
  // Builds the source tree once for the whole suite; dir_ is a static raw pointer, so
  // TearDownTestSuite must delete it.
  static void SetUpTestSuite() {
    dir_ = new TempDir("qlb-7z");
    make_tree(*dir_ / "src");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Makes the archive and 7zz's own extraction of it, once.
  static fs::path archive(const MethodCase& c) {
    std::string name = std::string(c.name) + ".7z";
    fs::path path = *dir_ / name;
    if (!fs::exists(path)) {
      EXPECT_TRUE(run(dir_->path(), std::string("7zz a -t7z ") + c.switches + " " + name + " src"));
      // -psecret is passed on every extraction so the aes cases unpack with the rest.
      EXPECT_TRUE(run(dir_->path(), "7zz x -psecret -oref_" + std::string(c.name) + " " + name));
    }
    return path;
  }
  static fs::path reference(const MethodCase& c) { return *dir_ / ("ref_" + std::string(c.name)); }
  static TempDir* dir_;
};
TempDir* SevenZipArchives::dir_ = nullptr;

TEST_F(SevenZipArchives, EveryMethodExtractsLike7zz) {
  // A missing 7zz fails the test outright rather than skipping it.
  if (!have_tool("7zz")) GTEST_FAIL() << "7zz is not installed";
  ReaderOptions options;
  options.password = "secret";
  for (const auto& c : kMethods) {
    SCOPED_TRACE(c.name);
    auto read = read_archive(archive(c).string(), options);
    expect_like_7zz(read, reference(c));
    // Only cases whose names start with "aes" are expected to be encrypted, so plain_header and
    // all the others must read as unencrypted.
    const bool encrypted = std::string(c.name).starts_with("aes");
    for (const auto& e : read.entries)
      if (e.header.kind == EntryKind::File && e.header.size > 0) {
        EXPECT_EQ(e.header.encrypted, encrypted) << e.header.name;
      }
  }
}

TEST_F(SevenZipArchives, DamageEndsWithClearTexts) {
  if (!have_tool("7zz")) GTEST_FAIL() << "7zz is not installed";
  ReaderOptions options;
  options.password = "secret";
  for (const auto& c : kMethods) {
    const std::string bytes = read_file(archive(c));
    fs::path damaged = dir_->path() / "damaged.7z";
    // Every cut must produce a non-empty error. At 0.999, an archive of 200000 bytes keeps 199800
    // bytes, so only its tail is lost.
    for (double fraction : {0.1, 0.5, 0.9, 0.999}) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(fraction));
      // The product is converted to size_t, which truncates toward zero.
      write_file(damaged, bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction)));
      auto read = read_archive(damaged.string(), options);
      ASSERT_TRUE(read.error);
      EXPECT_FALSE(read.error->empty());
    }
    // Bits flipped across the file: packed data, then the header at its end.
    for (std::size_t k = 0; k < 24; ++k) {
      // Positions run from 32, the first byte after the 32-byte signature header, up toward the
      // end. For a 1000-byte file, k = 23 gives 32 + 23·967/24 = 958. Bit k % 8 is the one
      // flipped.
      std::size_t at = 32 + k * (bytes.size() - 33) / 24;
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << (k % 8)));
      SCOPED_TRACE(std::string(c.name) + " flipped at " + std::to_string(at));
      write_file(damaged, flipped);
      auto read = read_archive(damaged.string(), options);
      // A flip need not cause an error; when one is reported, its text must not be empty.
      if (read.error) {
        EXPECT_FALSE(read.error->empty());
      }
    }
  }
}

// Each expected file is checked by decoded size and CRC-32, not by stored bytes.
TEST(SevenZipReader, NamesSizesAndStoredSizesOfTheFixtures) {
  struct Expect {
    const char* name;
    std::uint32_t crc;
    std::uint64_t size;
  };
  struct Fixture {
    const char* file;
    const char* password;
    std::vector<Expect> files;
  };
  // Shared by two fixtures that differ only in whether the header is encrypted, so both must
  // decode to the same three files.
  const std::vector<Expect> selfmade = {{"hello.txt", 0xAFBC7C76, 15},
                                        {"\xED\x8F\xB4\xEB\x8D\x94/\xED\x95\x9C\xEA\xB8\x80.txt", 0x8A450011, 14},
                                        {"\xED\x8F\xB4\xEB\x8D\x94/alice_head.txt", 0xC6016674, 3000}};
  const Fixture fixtures[] = {
      {"7z/libarchive_7zip_encryption.7z", "12345678", {{"bar.txt", 0x7E3265A8, 4}}},
      {"7z/libarchive_7zip_encryption_header.7z", "12345678", {{"bar.txt", 0x7E3265A8, 4}}},
      {"7z/libarchive_7zip_encryption_partially.7z", "12345678",
       {{"bar_unencrypted.txt", 0x7E3265A8, 4}, {"bar_encrypted.txt", 0x7E3265A8, 4}}},
      {"7z/selfmade_7zz_data_encrypted.7z", "pass w\xC3\xB6rd", selfmade},
      {"7z/selfmade_7zz_header_encrypted.7z", "pass w\xC3\xB6rd", selfmade},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.file);
    QLB_FIXTURE(path, f.file);
    ReaderOptions options;
    options.password = f.password;
    auto read = read_archive(path.string(), options);
    ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
    std::map<std::string, std::string> files;
    for (const auto& e : read.entries)
      if (e.header.kind == EntryKind::File) files[e.header.name] = *e.data;
    ASSERT_EQ(files.size(), f.files.size());
    for (const auto& want : f.files) {
      ASSERT_TRUE(files.contains(want.name)) << want.name;
      EXPECT_EQ(files[want.name].size(), want.size) << want.name;
      EXPECT_EQ(crc32_of(files[want.name]), want.crc) << want.name;
    }
    // A wrong password is told apart from damage by its text.
    options.password = "not it";
    auto wrong = read_archive(path.string(), options);
    ASSERT_TRUE(wrong.error);
    EXPECT_NE(lower(*wrong.error).find("password"), std::string::npos) << *wrong.error;
  }
}

TEST(SevenZipReader, TenThousandFilesInOneSolidBlockAreDecodedOnce) {
  if (!have_tool("7zz")) GTEST_FAIL() << "7zz is not installed";
  TempDir dir;
  for (int i = 0; i < 10000; ++i)
    write_file(dir / "many" / std::to_string(i / 100) / (std::to_string(i) + ".txt"), sample_text(200 + i % 300, i));
  // Both 7zz commands are chained with && in one run, so a failed archive step skips the
  // extraction.
  ASSERT_TRUE(run(dir.path(), "7zz a -ms=on -mx=5 many.7z many && 7zz x -oref many.7z"));
  // Decoding the folder from its start for each file would take minutes here.
  auto start = std::chrono::steady_clock::now();
  auto read = read_archive((dir / "many.7z").string());
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(read.error) << *read.error;
  auto expected = files_under(dir / "ref");
  std::size_t files = 0;
  for (const auto& e : read.entries) {
    if (e.header.kind != EntryKind::File) continue;
    ++files;
    ASSERT_TRUE(expected.contains(e.header.name)) << e.header.name;
    ASSERT_TRUE(*e.data == expected[e.header.name]) << e.header.name;
  }
  EXPECT_EQ(files, 10000u);
  // The 30-second bound is what catches a reader that restarts decoding of the solid block for
  // each file.
  EXPECT_LT(seconds, 30.0);
  // Listing decodes nothing: only the first file of the folder has a stored size.
  auto listing = list_archive((dir / "many.7z").string());
  ASSERT_FALSE(listing.error) << *listing.error;
  std::size_t with_stored = 0;
  // Counts entries whose compressed size is above zero.
  for (const auto& e : listing.entries) with_stored += e.header.compressed > 0 ? 1 : 0;
  EXPECT_EQ(with_stored, 1u);
}

// A plain header written by hand behind a valid signature header, with its CRCs.
std::string archive_with_header(const std::string& header, std::size_t pad_to = 0) {
  std::string next = header;
  // Pads with zeros so that the whole archive is pad_to bytes. A 13-byte header with pad_to 196
  // gets 151 zeros, making next 164 bytes long and the file 196. A header already that long is
  // left as it is.
  if (next.size() + 32 < pad_to) next.append(pad_to - 32 - next.size(), '\0');
  auto le = [](std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  };
  // The 20-byte start header holds the next-header offset (0, meaning directly after), its size
  // and its CRC-32, each written little-endian.
  std::string start = le(0, 8) + le(next.size(), 8) + le(crc32_of(next), 4);
  // The CRC covers the 20 bytes at offsets 12 to 31, the same range that
  // MethodsWeDoNotHaveAreNamed recomputes.
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + le(crc32_of(start), 4) + start + next;
}

TEST(SevenZipReader, HugeDeclaredCountsFailAtOnce) {
  // 0xFF is followed by 8 bytes: a number of 2^64 - 1.
  const std::string huge = std::string("\xFF") + std::string(8, '\xFF');
  const std::string cases[] = {
      std::string("\x01\x04\x06\x00", 4) + huge,                                  // packed streams
      std::string("\x01\x04\x07\x0B", 4) + huge + std::string("\x00", 1),         // folders
      std::string("\x01\x05", 2) + huge,                                          // files
      std::string("\x01\x04\x07\x0B\x01\x00\x01\x00\x0C\x05\x00\x08\x0D", 13) + huge,  // files in a folder
      std::string("\x01\x04\x07\x0B\x01\x00", 6) + huge,                          // coders
      std::string("\x01\x05\x01\x11", 4) + huge,                                  // a name record's size
  };
  TempDir dir;
  for (const auto& header : cases) {
    // Each case is padded to the same 196 bytes, which the following assertion checks.
    const std::string bytes = archive_with_header(header, 196);
    ASSERT_EQ(bytes.size(), 196u);
    write_file(dir / "huge.7z", bytes);
    auto start = std::chrono::steady_clock::now();
    // The file is opened with default options; the failure text must name 7z, and the one-second
    // bound requires each huge count to be refused before anything is sized or looped by it.
    auto opened = open_multi_format((dir / "huge.7z").string(), {});
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("7z"), std::string::npos) << opened.error();
    EXPECT_LT(seconds, 1.0);
  }
  // An archive with nothing in it has no header at all.
  write_file(dir / "empty.7z", archive_with_header(""));
  auto empty = read_archive((dir / "empty.7z").string());
  ASSERT_FALSE(empty.error) << *empty.error;
  EXPECT_TRUE(empty.entries.empty());
}

TEST(SevenZipReader, DictionariesBeyondTheMemoryLimitAreRefused) {
  if (!have_tool("7zz")) GTEST_FAIL() << "7zz is not installed";
  TempDir dir;
  // A 3 MiB text compressed with a 4 MiB dictionary.
  write_file(dir / "big.txt", sample_text(3 << 20, 5));
  ASSERT_TRUE(run(dir.path(), "7zz a -mhc=off -m0=LZMA2:d=4m big.7z big.txt"));
  ReaderOptions options;
  // A 1 MiB limit must be refused at the "extract" stage, with a message naming the memory limit;
  // 512 MiB must then read without error.
  options.memory_limit = 1 << 20;
  auto read = read_archive((dir / "big.7z").string(), options);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error_stage, "extract");
  EXPECT_NE(read.error->find("memory limit"), std::string::npos) << *read.error;
  options.memory_limit = 512u << 20;
  EXPECT_FALSE(read_archive((dir / "big.7z").string(), options).error);

  // Two LZMA coders of one folder live at once: each 3 MiB dictionary fits 5 MiB, both do not.
  write_file(dir / "noise.bin", sample_noise(3000000, 7));
  ASSERT_TRUE(run(dir.path(), "7zz a -mhc=off -m0=LZMA:d=4m -m1=LZMA:d=4m two.7z noise.bin"));
  options.memory_limit = 5u << 20;
  auto two = read_archive((dir / "two.7z").string(), options);
  ASSERT_TRUE(two.error);
  EXPECT_NE(two.error->find("memory limit"), std::string::npos) << *two.error;
  options.memory_limit = 8u << 20;
  EXPECT_FALSE(read_archive((dir / "two.7z").string(), options).error);
}

TEST(SevenZipReader, MethodsWeDoNotHaveAreNamed) {
  if (!have_tool("7zz")) GTEST_FAIL() << "7zz is not installed";
  TempDir dir;
  write_file(dir / "a.txt", sample_text(5000, 6));
  ASSERT_TRUE(run(dir.path(), "7zz a -mhc=off -m0=LZMA2 lzma2.7z a.txt"));
  // The coder id 21 (LZMA2) becomes 0D, which no method has; both CRCs are made anew.
  std::string bytes = read_file(dir / "lzma2.7z");
  // The header is stored plainly (-mhc=off) and lies at the end of the file, so rfind finds the
  // last match, inside that header.
  const std::string folder("\x0B\x01\x00\x01\x21\x21", 6);
  const auto at = bytes.rfind(folder);
  ASSERT_NE(at, std::string::npos);
  // Replaces the last byte of the match.
  bytes[at + 5] = '\x0D';
  auto le32 = [](std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  };
  // Reads the little-endian 64-bit next-header offset at byte 12 and its size at byte 20, starting
  // from the most significant byte, in the layout archive_with_header writes.
  std::uint64_t offset = 0, size = 0;
  for (int i = 7; i >= 0; --i) {
    offset = (offset << 8) | static_cast<unsigned char>(bytes[12 + i]);
    size = (size << 8) | static_cast<unsigned char>(bytes[20 + i]);
  }
  // The next header starts at 32 + offset, and its CRC is stored at bytes 28 to 31.
  bytes.replace(28, 4, le32(crc32_of(bytes.substr(32 + offset, size))));
  // This must follow the previous step, because the start-header CRC covers bytes 12 to 31, which
  // include the CRC just written.
  bytes.replace(8, 4, le32(crc32_of(bytes.substr(12, 20))));
  write_file(dir / "unknown.7z", bytes);
  auto read = read_archive((dir / "unknown.7z").string());
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error_stage, "extract");
  // The message must match exactly, with the method id written as two hex digits.
  EXPECT_EQ(*read.error, "This 7z archive uses method 0D, which is not supported");
}

}  // namespace
}  // namespace qlb::multiformat::testing
