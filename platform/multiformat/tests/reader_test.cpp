// The multi-format reader against archives made by the real tools: what it lists
// and extracts must equal what 7zz or bsdtar extract from the same file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "quillbark/multiformat/reader.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A tree with the cases that matter to a reader: empty file, data past one read
// chunk, noise that does not compress, nested and non-ASCII folders.
void make_tree(const fs::path& root) {
  write_file(root / "hello.txt", "Hello, archive\n");
  write_file(root / "empty.dat", "");
  write_file(root / "big.txt", sample_text(300000, 1));
  write_file(root / "noise.bin", sample_noise(70000, 2));
  write_file(root / "sub" / "deeper" / "x.txt", sample_text(5000, 3));
  write_file(root / "\xED\x8F\xB4\xEB\x8D\x94" / "\xED\x95\x9C\xEA\xB8\x80.txt", sample_text(999, 4));  // 폴더/한글.txt
}

// Every file the reference tool extracted is listed and extracted byte for
// byte, and nothing else is.
void expect_matches_reference(const ReadResult& read, const fs::path& reference) {
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  auto expected = files_under(reference);
  std::map<std::string, std::string> got;
  for (const auto& entry : read.entries) {
    if (entry.header.kind != EntryKind::File) continue;
    ASSERT_TRUE(entry.data) << entry.header.name;
    if (entry.header.size_known) {
      EXPECT_EQ(entry.header.size, entry.data->size()) << entry.header.name;
    }
    got[entry.header.name] = *entry.data;
  }
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << "missing " << name;
    EXPECT_TRUE(it->second == bytes) << "bytes differ for " << name;
  }
}

// Packed sizes by path as `7zz l -slt` shows them (blank for files sharing a folder).
std::map<std::string, std::uint64_t> packed_sizes_by_7zz(const fs::path& dir, const std::string& archive) {
  std::map<std::string, std::uint64_t> sizes;
  if (!run(dir, "7zz l -slt " + archive + " > " + archive + ".slt")) return sizes;
  std::istringstream in(read_file(dir / (archive + ".slt")));
  std::string line, path;
  bool entries = false;
  while (std::getline(in, line)) {
    if (line.starts_with("----------")) entries = true;
    if (!entries) continue;
    if (line.starts_with("Path = ")) path = line.substr(7);
    if (line.starts_with("Packed Size = ")) {
      std::string digits = line.substr(14);
      sizes[path] = digits.empty() ? 0 : std::stoull(digits);
    }
  }
  return sizes;
}

TEST(MultiFormatReader, SevenZipMethodsMatch7zz) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  TempDir dir;
  make_tree(dir / "src");
  struct Case { const char* name; const char* switches; };
  const Case cases[] = {
      {"lzma", "-m0=LZMA -mf=off -ms=off"}, {"lzma2_solid", "-m0=LZMA2 -ms=on"},
      {"ppmd", "-m0=PPMd -ms=off"},         {"bzip2_solid", "-m0=BZip2 -ms=on"},
      {"bcj", "-m0=LZMA -mf=BCJ -ms=off"},  {"bcj2_solid", "-mf=BCJ2 -ms=on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = std::string(c.name) + ".7z";
    ASSERT_TRUE(run(dir.path(), std::string("7zz a -t7z ") + c.switches + " " + archive + " src"));
    ASSERT_TRUE(run(dir.path(), "7zz x -oref_" + std::string(c.name) + " " + archive));
    auto read = read_archive((dir / archive).string());
    expect_matches_reference(read, dir / ("ref_" + std::string(c.name)));
    auto folders = std::count_if(read.entries.begin(), read.entries.end(),
                                 [](const Entry& e) { return e.header.kind == EntryKind::Folder; });
    EXPECT_EQ(folders, 4);  // src, src/sub, src/sub/deeper, src/폴더
    for (const auto& e : read.entries) EXPECT_FALSE(e.header.encrypted) << e.header.name;
    // Stored sizes as 7-Zip shows them: each folder's packed size on its first file.
    auto packed = packed_sizes_by_7zz(dir.path(), archive);
    for (const auto& e : read.entries) {
      if (e.header.kind != EntryKind::File) continue;
      ASSERT_TRUE(packed.count(e.header.name)) << e.header.name;
      EXPECT_EQ(e.header.compressed, packed[e.header.name]) << e.header.name;
    }
  }
}

TEST(MultiFormatReader, TarWithEveryFilterMatchesBsdtar) {
  if (!have_tool("bsdtar") || !have_tool("tar")) GTEST_SKIP() << "bsdtar or tar is not installed";
  TempDir dir;
  make_tree(dir / "src");
  struct Case { const char* archive; const char* create; };
  const Case cases[] = {
      {"t.tar", "tar -cf t.tar src"},
      {"t.tgz", "bsdtar -czf t.tgz src"},
      {"PHOTOS.TAR.GZ", "bsdtar -czf PHOTOS.TAR.GZ src"},
      {"t.tbz", "bsdtar -cjf t.tbz src"},
      {"t.tar.bz2", "tar -cjf t.tar.bz2 src"},
      {"t.tar.Z", "bsdtar -cZf t.tar.Z src"},
      {"t.txz", "bsdtar -cJf t.txz src"},
      {"t.tar.xz", "tar -cJf t.tar.xz src"},
      {"t.tzst", "bsdtar --zstd -cf t.tzst src"},
      {"t.tar.zst", "tar --zstd -cf t.tar.zst src"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    ASSERT_TRUE(run(dir.path(), c.create));
    std::string ref = std::string("ref_") + c.archive;
    ASSERT_TRUE(run(dir.path(), "mkdir " + ref + " && bsdtar -xf " + c.archive + " -C " + ref));
    expect_matches_reference(read_archive((dir / c.archive).string()), dir / ref);
  }
  // A plain TAR stores its data as it is, so its stored sizes are the sizes.
  auto plain = list_archive((dir / "t.tar").string());
  for (const auto& e : plain.entries) {
    if (e.header.kind == EntryKind::File) {
      EXPECT_EQ(e.header.compressed, e.header.size) << e.header.name;
    }
  }
}

TEST(MultiFormatReader, TarLinksAndSpecialEntriesHaveTheirKinds) {
  if (!have_tool("tar")) GTEST_SKIP() << "tar is not installed";
  TempDir dir;
  write_file(dir / "src" / "file.txt", "target\n");
  ASSERT_TRUE(run(dir.path(), "cd src && ln -s file.txt sym && ln file.txt hard && mkfifo pipe"));
  bool device = std::system(("mknod '" + (dir / "src" / "null").string() + "' c 1 3 2>/dev/null").c_str()) == 0;
  ASSERT_TRUE(run(dir.path(), "tar -cf t.tar -C src ."));
  auto read = read_archive((dir / "t.tar").string());
  ASSERT_FALSE(read.error) << *read.error;
  std::map<std::string, EntryKind> kinds;
  for (const auto& e : read.entries) kinds[e.header.name] = e.header.kind;
  EXPECT_EQ(kinds["./file.txt"], EntryKind::File);
  EXPECT_EQ(kinds["./sym"], EntryKind::Link);
  EXPECT_EQ(kinds["./hard"], EntryKind::Link);  // whichever of the pair tar stored second
  EXPECT_EQ(kinds["./pipe"], EntryKind::Device);
  EXPECT_EQ(kinds["./"], EntryKind::Folder);
  if (device) {
    EXPECT_EQ(kinds["./null"], EntryKind::Device);
  }
}

TEST(MultiFormatReader, LzhAndCabMatch7zz) {
  if (!have_tool("7zz") || !have_tool("jlha") || !have_tool("gcab"))
    GTEST_SKIP() << "7zz, jlha (jlha-utils) or gcab is not installed";
  TempDir dir;
  // ASCII names: jlha and gcab write names in their own code pages.
  write_file(dir / "src" / "hello.txt", "Hello, archive\n");
  write_file(dir / "src" / "empty.dat", "");
  write_file(dir / "src" / "big.txt", sample_text(300000, 5));
  write_file(dir / "src" / "sub" / "noise.bin", sample_noise(70000, 6));
  struct Case { const char* archive; const char* create; };
  const Case cases[] = {
      {"t.lzh", "jlha a t.lzh src/hello.txt src/empty.dat src/big.txt src/sub/noise.bin"},
      {"T.LHA", "jlha ao5 T.LHA src/hello.txt src/big.txt"},
      {"t.cab", "gcab -c -z t.cab src/hello.txt src/empty.dat src/big.txt src/sub/noise.bin"},
      {"stored.cab", "gcab -c stored.cab src/hello.txt src/big.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    ASSERT_TRUE(run(dir.path(), c.create));
    std::string ref = std::string("ref_") + c.archive;
    ASSERT_TRUE(run(dir.path(), "7zz x -o" + ref + " " + c.archive));
    auto read = read_archive((dir / c.archive).string());
    expect_matches_reference(read, dir / ref);
    EXPECT_FALSE(read.entries.empty());
  }
}

TEST(MultiFormatReader, SingleStreamsAreOneEntryNamedAfterTheStem) {
  TempDir dir;
  const std::string original = sample_text(200000, 7);
  write_file(dir / "notes.txt", original);
  struct Case { const char* archive; const char* tool; const char* create; };
  const Case cases[] = {
      {"notes.txt.gz", "gzip", "gzip -k notes.txt"},
      {"notes.txt.bz2", "bzip2", "bzip2 -k notes.txt"},
      {"notes.txt.xz", "xz", "xz -k notes.txt"},
      {"notes.txt.zst", "zstd", "zstd -q -k notes.txt"},
      {"notes.txt.Z", "compress", "compress -c notes.txt > notes.txt.Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    if (!have_tool(c.tool)) {
      ADD_FAILURE() << c.tool << " is not installed";
      continue;
    }
    ASSERT_TRUE(run(dir.path(), c.create));
    auto read = read_archive((dir / c.archive).string());
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.entries.size(), 1u);
    const auto& entry = read.entries[0];
    EXPECT_EQ(entry.header.name, "notes.txt");
    EXPECT_EQ(entry.header.kind, EntryKind::File);
    EXPECT_EQ(entry.header.compressed, fs::file_size(dir / c.archive));
    ASSERT_TRUE(entry.data);
    EXPECT_TRUE(*entry.data == original);
  }
  // gzip members follow one another; a wrong CRC-32 or length in a trailer is
  // damage, which libarchive alone would pass over.
  if (have_tool("gzip")) {
    write_file(dir / "second.txt", "second member\n");
    ASSERT_TRUE(run(dir.path(), "gzip -c second.txt > second.gz && cat notes.txt.gz second.gz > two.gz"));
    auto two = read_archive((dir / "two.gz").string());
    ASSERT_FALSE(two.error) << *two.error;
    ASSERT_EQ(two.entries.size(), 1u);
    EXPECT_TRUE(*two.entries[0].data == original + "second member\n");
    std::string gz = read_file(dir / "second.gz");
    for (std::size_t from_end : {8u, 3u}) {  // the CRC-32, then the length
      std::string bad = gz;
      bad[bad.size() - from_end] = static_cast<char>(bad[bad.size() - from_end] ^ 0x01);
      write_file(dir / "bad.gz", bad);
      auto read = read_archive((dir / "bad.gz").string());
      ASSERT_TRUE(read.error) << from_end;  // at open for a member this small: libarchive reads ahead
      EXPECT_EQ(read.error->rfind("The gzip data is damaged: ", 0), 0u) << *read.error;
    }
  }
  // The name promises the compression: a plain file under a .gz name is refused
  // instead of being handed back unchanged.
  write_file(dir / "plain.gz", "not compressed at all\n");
  auto plain = read_archive((dir / "plain.gz").string());
  ASSERT_TRUE(plain.error);
  EXPECT_EQ(*plain.error, "The file is not gzip-compressed");
  EXPECT_EQ(plain.error_stage, "open");
}

// A compressed file inside a compressed file comes out as the inner compressed
// file, as gzip, xz, zstd and bzip2 themselves give it; an empty stream is one
// empty file.
TEST(MultiFormatReader, SingleStreamsLoseExactlyOneLayer) {
  TempDir dir;
  write_file(dir / "notes.txt", sample_text(5000, 7));
  write_file(dir / "nothing", "");
  struct Case { const char* archive; const char* tool; const char* create; const char* inner; };
  const Case cases[] = {
      {"twice.xz", "xz", "xz -c notes.txt > inner.xz && xz -c inner.xz > twice.xz", "inner.xz"},
      {"twice.bz2", "bzip2", "bzip2 -c < notes.txt > inner.bz2 && bzip2 -c < inner.bz2 > twice.bz2", "inner.bz2"},
      {"twice.zst", "zstd", "zstd -q -c notes.txt > inner.zst && zstd -q -c inner.zst > twice.zst", "inner.zst"},
      {"mixed.bz2", "bzip2", "xz -c notes.txt > inner.xz && bzip2 -c < inner.xz > mixed.bz2", "inner.xz"},
      {"twice.Z", "compress", "compress -c notes.txt > inner.Z && compress -c -f inner.Z > twice.Z", "inner.Z"},
      {"empty.Z", "compress", "compress -c -f nothing > empty.Z", "nothing"},
      {"empty.gz", "gzip", "gzip -c nothing > empty.gz", "nothing"},
      {"empty.xz", "xz", "xz -c nothing > empty.xz", "nothing"},
      {"empty.zst", "zstd", "zstd -q -c nothing > empty.zst", "nothing"},
      {"empty.bz2", "bzip2", "bzip2 -c < nothing > empty.bz2", "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    if (!have_tool(c.tool)) {
      ADD_FAILURE() << c.tool << " is not installed";
      continue;
    }
    ASSERT_TRUE(run(dir.path(), c.create));
    auto read = read_archive((dir / c.archive).string());
    ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].header.name, fs::path(c.archive).stem().string());
    EXPECT_EQ(read.entries[0].header.compressed, fs::file_size(dir / c.archive));
    ASSERT_TRUE(read.entries[0].data);
    EXPECT_TRUE(*read.entries[0].data == read_file(dir / c.inner));
    auto listed = list_archive((dir / c.archive).string());
    ASSERT_FALSE(listed.error) << *listed.error;
    EXPECT_EQ(listed.entries.size(), 1u);
  }
  // Without bidding the name's promise is checked by the data's first bytes.
  for (const char* name : {"plain.xz", "plain.bz2", "plain.zst", "plain.Z"}) {
    write_file(dir / name, "not compressed at all\n");
    auto plain = read_archive((dir / name).string());
    ASSERT_TRUE(plain.error) << name;
    EXPECT_EQ(plain.error->rfind("The file is not ", 0), 0u) << *plain.error;
    EXPECT_EQ(plain.error_stage, "open");
  }
}

// An entry whose Unix mode carries permissions but no file-type bits is a regular
// file: a 7z entry's attributes patched to 0644 alone, its header CRCs made good.
TEST(MultiFormatReader, ModeWithoutFileTypeBitsIsARegularFile) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  TempDir dir;
  write_file(dir / "m.txt", "mode without a type\n");
  ASSERT_TRUE(run(dir.path(), "7zz a -bd -mhc=off m.7z m.txt"));
  std::string bytes = read_file(dir / "m.7z");
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  // Attributes: archive bit, the Unix-extension bit, and the mode 0100644 in the high half.
  const std::size_t header = 32 + le32(12), header_size = le32(20);
  const std::size_t at = bytes.find(std::string("\x20\x80\xA4\x81", 4), header);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 3] = '\x01';  // 0644, no type bits
  put32(28, crc32_of(bytes.substr(header, header_size)));
  put32(8, crc32_of(bytes.substr(12, 20)));
  write_file(dir / "m.7z", bytes);
  auto read = read_archive((dir / "m.7z").string());
  ASSERT_FALSE(read.error) << *read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].header.kind, EntryKind::File);
  ASSERT_TRUE(read.entries[0].data);
  EXPECT_EQ(*read.entries[0].data, "mode without a type\n");
}

// GNU tar's sparse files, in each of its formats, come out byte-equal to tar -x,
// including those that end in a hole and one that is nothing but a hole.
TEST(MultiFormatReader, SparseTarFilesKeepTheirHoles) {
  if (!have_tool("tar")) GTEST_SKIP() << "tar is not installed";
  TempDir dir;
  ASSERT_TRUE(run(dir.path(),
                  "mkdir src && cd src && printf 'start\\n' > tail-hole && truncate -s 200000 tail-hole && "
                  "truncate -s 70000 all-hole && truncate -s 90000 mid && printf 'middle' | "
                  "dd of=mid bs=1 seek=40000 conv=notrunc 2>/dev/null && printf 'end\\n' >> mid"));
  struct Case { const char* archive; const char* create; };
  const Case cases[] = {
      {"gnu.tar", "tar --sparse --format=gnu -cf gnu.tar -C src tail-hole all-hole mid"},
      {"pax00.tar", "tar --sparse --sparse-version=0.0 --format=pax -cf pax00.tar -C src tail-hole all-hole mid"},
      {"pax01.tar", "tar --sparse --sparse-version=0.1 --format=pax -cf pax01.tar -C src tail-hole all-hole mid"},
      {"pax10.tar", "tar --sparse --sparse-version=1.0 --format=pax -cf pax10.tar -C src tail-hole all-hole mid"},
      {"pax10.tgz", "tar --sparse --sparse-version=1.0 --format=pax -czf pax10.tgz -C src tail-hole all-hole mid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    ASSERT_TRUE(run(dir.path(), c.create));
    std::string ref = std::string("ref_") + c.archive;
    ASSERT_TRUE(run(dir.path(), "mkdir " + ref + " && tar -xf " + c.archive + " -C " + ref));
    expect_matches_reference(read_archive((dir / c.archive).string()), dir / ref);
  }
}

// Solaris sparse data in a pax header (SUN.holesdata): libarchive asks for a retry at
// the next header; the entries come out as bsdtar -x gives them, listing included.
TEST(MultiFormatReader, PaxWithSunSparseDataReadsAsBsdtarExtractsIt) {
  if (!have_tool("python3") || !have_tool("bsdtar")) GTEST_SKIP() << "python3 or bsdtar is not installed";
  TempDir dir;
  ASSERT_TRUE(run(dir.path(), "python3 -c \"import tarfile, io\n"
                              "with tarfile.open('sun.tar', 'w', format=tarfile.PAX_FORMAT) as t:\n"
                              "  i = tarfile.TarInfo('sparse.bin'); i.size = 150; i.pax_headers = {'SUN.holesdata': ' 0 100 300 50'}\n"
                              "  t.addfile(i, io.BytesIO(b'A' * 100 + b'B' * 50))\n"
                              "  i = tarfile.TarInfo('after.txt'); i.size = 3\n"
                              "  t.addfile(i, io.BytesIO(b'end'))\""));
  ASSERT_TRUE(run(dir.path(), "mkdir ref && bsdtar -xf sun.tar -C ref 2>/dev/null"));
  EXPECT_EQ(files_under(dir / "ref").size(), 2u);
  expect_matches_reference(read_archive((dir / "sun.tar").string()), dir / "ref");
  auto listed = list_archive((dir / "sun.tar").string());
  ASSERT_FALSE(listed.error) << *listed.error;
  EXPECT_EQ(listed.entries.size(), 2u);
}

// A TAR header whose checksum fails is passed over as bsdtar passes over it: the
// entries before and after it are read, and bsdtar extracts the same ones.
TEST(MultiFormatReader, DamagedTarHeaderIsPassedOverAsBsdtarDoes) {
  if (!have_tool("tar") || !have_tool("bsdtar")) GTEST_SKIP() << "tar or bsdtar is not installed";
  TempDir dir;
  write_file(dir / "src" / "a.txt", "first\n");
  write_file(dir / "src" / "b.txt", "second\n");
  write_file(dir / "src" / "c.txt", "third\n");
  ASSERT_TRUE(run(dir.path(), "tar --format=ustar -cf t.tar -C src a.txt b.txt c.txt"));
  std::string bytes = read_file(dir / "t.tar");
  bytes[1024] = static_cast<char>(bytes[1024] ^ 0x20);  // the second header's name, so its checksum fails
  write_file(dir / "bad.tar", bytes);
  ASSERT_TRUE(run(dir.path(), "mkdir ref && bsdtar -xf bad.tar -C ref 2>/dev/null"));
  expect_matches_reference(read_archive((dir / "bad.tar").string()), dir / "ref");
  EXPECT_EQ(files_under(dir / "ref").size(), 2u);
}

struct Expected {
  const char* name;
  std::uint32_t crc;
};

TEST(MultiFormatReader, RarFixturesExtractWithTheirRecordedCrcs) {
  auto fixtures = fixtures_dir();
  if (!fixtures) GTEST_FAIL() << "QLB_FIXTURES (the shared sample archives) is not present";
  const std::vector<Expected> original_set = {
      {"exe/test.exe", 0xCFB109C8}, {"jpg/test.jpg", 0x088814E3}, {"\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt", 0x9BD160FA}};
  struct Case { const char* file; std::vector<Expected> files; };
  const Case cases[] = {
      {"rar/v2.9/sharpcompress_Rar.plain.rar", original_set},
      {"rar/v2.9/sharpcompress_Rar4.plain.rar", original_set},
      {"rar/v5/sharpcompress_Rar5.plain.rar", original_set},
      {"rar/v5/sharpcompress_Rar5.solid.rar", original_set},
      {"rar/v2.9/libarchive_rar_unicode.rar",
       {{"\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88/\xE6\xBC\xA2\xE5\xAD\x97\xE9\x95\xB7\xE3\x81\x84\xE3\x83\x95\xE3\x82\xA1"
         "\xE3\x82\xA4\xE3\x83\xAB\xE5\x90\x8D" "long-filename-in-\xE6\xBC\xA2\xE5\xAD\x97.txt", 0x426F9DDC},
        {"abcdefghijklmnopqrs\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt", 0x15B6D005},
        {"\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88/\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB"
         "\xE3\x83\x80/\xE6\x96\xB0\xE8\xA6\x8F\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 \xE3\x83\x89\xE3\x82\xAD"
         "\xE3\x83\xA5\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88.txt", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto read = read_archive((*fixtures / c.file).string());
    ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
    std::map<std::string, std::uint32_t> crcs;
    for (const auto& e : read.entries)
      if (e.header.kind == EntryKind::File) crcs[e.header.name] = crc32_of(*e.data);
    ASSERT_EQ(crcs.size(), c.files.size());
    for (const auto& f : c.files) {
      ASSERT_TRUE(crcs.count(f.name)) << f.name;
      EXPECT_EQ(crcs[f.name], f.crc) << f.name;
    }
  }
  // Stored sizes come from walking the headers (libarchive passes over exactly
  // as many bytes when it skips each entry's data).
  struct Stored { const char* file; std::vector<std::uint64_t> packed; };
  for (const Stored& s : {Stored{"rar/v5/sharpcompress_Rar5.plain.rar", {17943, 38984, 2728, 0, 0, 0}},
                          Stored{"rar/v2.9/sharpcompress_Rar.plain.rar", {2714, 18039, 38976, 0, 0, 0}}}) {
    auto listing = list_archive((*fixtures / s.file).string());
    ASSERT_FALSE(listing.error) << *listing.error;
    ASSERT_EQ(listing.entries.size(), s.packed.size()) << s.file;
    for (std::size_t i = 0; i < s.packed.size(); ++i) EXPECT_EQ(listing.entries[i].header.compressed, s.packed[i]) << s.file << " " << i;
  }
  // RAR5 hard and symbolic links, and a RAR 2.9 symbolic link, are links.
  auto links = list_archive((*fixtures / "rar/v5/libarchive_rar5_unicode.rar").string());
  ASSERT_FALSE(links.error) << *links.error;
  ASSERT_EQ(links.entries.size(), 3u);
  EXPECT_EQ(links.entries[0].header.kind, EntryKind::File);
  EXPECT_EQ(links.entries[1].header.kind, EntryKind::Link);
  EXPECT_EQ(links.entries[2].header.kind, EntryKind::Link);
  auto rar4 = list_archive((*fixtures / "rar/v2.9/libarchive_rar_unicode.rar").string());
  ASSERT_FALSE(rar4.error) << *rar4.error;
  EXPECT_EQ(std::count_if(rar4.entries.begin(), rar4.entries.end(),
                          [](const Entry& e) { return e.header.kind == EntryKind::Link; }),
            1);
}

TEST(MultiFormatReader, RarVolumeSetsReadWholeFromTheirFirstVolume) {
  auto fixtures = fixtures_dir();
  if (!fixtures) GTEST_FAIL() << "QLB_FIXTURES (the shared sample archives) is not present";
  // The first volume of a RAR5 set: the other volumes beside it are found and
  // every file comes out whole (libarchive used to end the data at 0 bytes).
  auto first_part = read_archive((*fixtures / "rar/v5/multi/Rar5.multi.part01.rar").string());
  ASSERT_FALSE(first_part.error) << *first_part.error;
  for (const auto& e : first_part.entries) {
    if (e.header.kind == EntryKind::File) {
      EXPECT_EQ(e.data->size(), e.header.size) << e.header.name;
    }
  }
  ReaderOptions unchecked;
  unchecked.verify_sizes = false;
  EXPECT_FALSE(read_archive((*fixtures / "rar/v5/multi/Rar5.multi.part01.rar").string(), unchecked).error);
}

TEST(MultiFormatReader, EncryptedRarEntriesAreFlaggedAndDecrypted) {
  auto fixtures = fixtures_dir();
  if (!fixtures) GTEST_FAIL() << "QLB_FIXTURES (the shared sample archives) is not present";
  for (const char* file : {"rar/v2.9/libarchive_rar4_encrypted.rar", "rar/v5/libarchive_rar5_encrypted.rar"}) {
    SCOPED_TRACE(file);
    std::string path = (*fixtures / file).string();
    auto listing = list_archive(path);
    ASSERT_FALSE(listing.error) << *listing.error;
    ASSERT_EQ(listing.entries.size(), 4u);
    const bool expected[] = {false, true, false, true};  // a.txt and c.txt are plain
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(listing.entries[i].header.encrypted, expected[i]) << i;
    // Ciphertext is padded to whole AES blocks: RAR4 pads 18 bytes to 32; RAR5
    // stores 48 and 32 bytes for b.txt and d.txt.
    const bool v5 = std::string(file).find("rar5") != std::string::npos;
    const std::uint64_t packed[] = {18, v5 ? 48u : 32u, 18, 32};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(listing.entries[i].header.compressed, packed[i]) << i;
    // Without a password the first encrypted entry stops the read, and says why.
    auto read = read_archive(path);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error_stage, "extract");
    EXPECT_NE(read.error->find("encrypted"), std::string::npos) << *read.error;
    EXPECT_NE(read.error->find("password"), std::string::npos) << *read.error;
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(*read.entries[0].data, "This is from a.txt");
  }
  // Encrypted headers: nothing can be listed without the password, and the open says why.
  for (const char* file : {"rar/v2.9/libarchive_rar4_encrypted_filenames.rar", "rar/v5/libarchive_rar5_encrypted_filenames.rar",
                           "rar/v2.9/sharpcompress_Rar.encrypted_filesAndHeader.rar",
                           "rar/v5/sharpcompress_Rar5.encrypted_filesAndHeader.rar"}) {
    auto listing = list_archive((*fixtures / file).string());
    ASSERT_TRUE(listing.error) << file;
    EXPECT_EQ(listing.error_stage, "open") << file;
    EXPECT_NE(lower(*listing.error).find("encrypt"), std::string::npos) << file << ": " << *listing.error;
  }
  // Every data-encrypted entry of a RAR5 archive is flagged.
  auto files_only = list_archive((*fixtures / "rar/v5/sharpcompress_Rar5.encrypted_filesOnly.rar").string());
  ASSERT_FALSE(files_only.error) << *files_only.error;
  ASSERT_EQ(files_only.entries.size(), 6u);
  for (const auto& e : files_only.entries) EXPECT_EQ(e.header.encrypted, e.header.kind == EntryKind::File) << e.header.name;
  // In a solid archive passing over data decodes nothing, so it lists without a
  // password; extracting needs one and says so.
  auto solid = list_archive((*fixtures / "rar/v5/libarchive_rar5_solid_encrypted.rar").string());
  ASSERT_FALSE(solid.error) << *solid.error;
  ASSERT_EQ(solid.entries.size(), 4u);
  auto solid_read = read_archive((*fixtures / "rar/v5/libarchive_rar5_solid_encrypted.rar").string());
  ASSERT_TRUE(solid_read.error);
  EXPECT_EQ(solid_read.error_stage, "extract");
  EXPECT_NE(solid_read.error->find("password"), std::string::npos) << *solid_read.error;
}

TEST(MultiFormatReader, Encrypted7zNeedsTheRightPassword) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  TempDir dir;
  write_file(dir / "src" / "secret.txt", sample_text(4000, 8));
  write_file(dir / "src" / "folder" / "more.txt", "more\n");
  ASSERT_TRUE(run(dir.path(), "7zz a -psecret -mhe=off data.7z src && 7zz a -psecret -mhe=on header.7z src"));
  ASSERT_TRUE(run(dir.path(), "7zz x -psecret -oref data.7z"));
  // No password, an empty one and a wrong one: the data lists, its extraction and
  // the encrypted header's opening speak of the password.
  for (const std::optional<std::string>& password :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("wrong")}) {
    SCOPED_TRACE(password.value_or("(none)"));
    ReaderOptions options;
    options.password = password;
    auto listing = list_archive((dir / "data.7z").string(), options);
    ASSERT_FALSE(listing.error) << *listing.error;
    for (const auto& e : listing.entries)
      EXPECT_EQ(e.header.encrypted, e.header.kind == EntryKind::File) << e.header.name;
    auto read = read_archive((dir / "data.7z").string(), options);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error_stage, "extract");
    EXPECT_NE(lower(*read.error).find("password"), std::string::npos) << *read.error;
    EXPECT_EQ(lower(*read.error).find("data error"), std::string::npos) << *read.error;

    auto header = list_archive((dir / "header.7z").string(), options);
    ASSERT_TRUE(header.error);
    EXPECT_EQ(header.error_stage, "open");
    EXPECT_NE(lower(*header.error).find("password"), std::string::npos) << *header.error;
  }
  ReaderOptions right;
  right.password = "secret";
  for (const char* archive : {"data.7z", "header.7z"}) {
    SCOPED_TRACE(archive);
    auto read = read_archive((dir / archive).string(), right);
    expect_matches_reference(read, dir / "ref");
    for (const auto& e : read.entries)
      EXPECT_EQ(e.header.encrypted, e.header.kind == EntryKind::File) << e.header.name;
  }
  auto partly = read_archive(test_support::fixture("7z/libarchive_7zip_encryption_partially.7z").string());
  ASSERT_TRUE(partly.error);
  ASSERT_EQ(partly.entries.size(), 2u);
  EXPECT_EQ(*partly.entries[0].data, "foo\n");
  EXPECT_TRUE(partly.entries[1].header.encrypted);
  EXPECT_EQ(partly.entries[0].header.compressed, 8u);  // as 7zz l shows them
  EXPECT_EQ(partly.entries[1].header.compressed, 16u);
  for (const char* file : {"7z/selfmade_7zz_header_encrypted.7z", "7z/libarchive_7zip_encryption_header.7z"}) {
    auto header = list_archive(test_support::fixture(file).string());
    ASSERT_TRUE(header.error) << file;
    EXPECT_NE(lower(*header.error).find("password"), std::string::npos) << *header.error;
  }
}

TEST(MultiFormatReader, NamesWithoutAReaderAreRefusedBeforeTheFileIsRead) {
  TempDir dir;
  // None of these files exists: a reader that looked at the file would say so.
  for (const char* name : {"data.xyz", "readme.txt", "noext", ".zip", "name."}) {
    std::string path = (dir / name).string();
    auto opened = open_multi_format(path, {});
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error(), "Unsupported archive format: " + path);
  }
  // A readable kind does open the file, and says what the system said; UC2 was the last kind without a reader.
  for (const char* name : {"missing.7z", "missing.uc2"}) {
    auto missing = open_multi_format((dir / name).string(), {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
  }
  fs::create_directories(dir / "folder.tar");
  EXPECT_FALSE(open_multi_format((dir / "folder.tar").string(), {}));
  // The name decides the format: a TAR under a 7z name is not a 7z archive.
  write_file(dir / "src" / "a.txt", "a");
  ASSERT_TRUE(run(dir.path(), "tar -cf not7z.7z src"));
  EXPECT_FALSE(open_multi_format((dir / "not7z.7z").string(), {}));
}

TEST(MultiFormatReader, TarNamesEmptyOrInTheKoreanCodePage) {
  TempDir dir;
  std::string tar = ustar_record("a.txt", "first") + ustar_record("", "nameless") +
                    ustar_record("\xB0\xA1.txt", "korean") + std::string(1024, '\0');
  write_file(dir / "names.tar", tar);
  auto read = read_archive((dir / "names.tar").string());
  ASSERT_FALSE(read.error) << *read.error;
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[0].header.name, "a.txt");
  EXPECT_EQ(read.entries[1].header.name, "");
  EXPECT_EQ(*read.entries[1].data, "nameless");
  EXPECT_EQ(read.entries[2].header.name, "\xEA\xB0\x80.txt");  // 가.txt
}

class FailingWriter final : public EntryWriter {
 public:
  std::expected<void, std::string> write(std::span<const char>) override {
    return std::unexpected(std::string("disk full"));
  }
};

class CountingWriter final : public EntryWriter {
 public:
  std::expected<void, std::string> write(std::span<const char> bytes) override {
    count += bytes.size();
    return {};
  }
  std::uint64_t count = 0;
};

TEST(MultiFormatReader, SequentialReadingRules) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  TempDir dir;
  write_file(dir / "a.txt", sample_text(100000, 9));
  write_file(dir / "b.txt", "bee\n");
  ASSERT_TRUE(run(dir.path(), "7zz a -ms=on s.7z a.txt b.txt"));
  std::string path = (dir / "s.7z").string();

  // Asking for the next header passes over unread data by itself.
  auto reader = open_multi_format(path, {});
  ASSERT_TRUE(reader) << reader.error();
  auto first = (*reader)->next_entry();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->name, "a.txt");
  EXPECT_EQ((*first)->size, 100000u);
  auto second = (*reader)->next_entry();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->name, "b.txt");
  CountingWriter counter;
  auto written = (*reader)->extract_entry(counter);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 4u);
  EXPECT_FALSE((*reader)->extract_entry(counter));  // data is read once
  EXPECT_TRUE((*reader)->skip_entry());             // skipping read data is a no-op
  auto end = (*reader)->next_entry();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  // A writer's failure ends the extraction with its text.
  reader = open_multi_format(path, {});
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->next_entry());
  FailingWriter failing;
  auto failed = (*reader)->extract_entry(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");

  // The entry size limit stops an entry that expands past it.
  ReaderOptions limited;
  limited.entry_size_limit = 4096;
  reader = open_multi_format(path, limited);
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->next_entry());
  auto over = (*reader)->extract_entry(counter);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "'a.txt' expands past the limit of 4096 bytes");
}

TEST(MultiFormatReader, EmptyArchivesListNothing) {
  if (!have_tool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
  TempDir dir;
  write_file(dir / "empty.tar", std::string(1024, '\0'));
  ASSERT_TRUE(run(dir.path(), "bsdtar -czf empty.tgz --files-from /dev/null"));
  for (const char* name : {"empty.tar", "empty.tgz"}) {
    auto read = read_archive((dir / name).string());
    EXPECT_FALSE(read.error) << name << ": " << *read.error;
    EXPECT_TRUE(read.entries.empty()) << name;
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
