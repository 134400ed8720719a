// The ARJ reader against archives made by Debian's arj (every method, garbled,
// volume sets, folders), each compared with arj's own extraction, and damaged copies.
#include <gtest/gtest.h>

#include "quillbark/testing/support.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

// Writes the five source files under src, among them an empty file and the nested folders sub and
// sub/deeper, so a recursive archive holds a zero-length member and folders at two depths.
void make_sources(const TempDir& dir) {
  write_file(dir / "src" / "hello.txt", "Hello, archive\n");
  write_file(dir / "src" / "empty.dat", "");
  write_file(dir / "src" / "big.txt", sample_text(150000, 41));
  write_file(dir / "src" / "sub" / "noise.bin", sample_noise(40000, 42));
  write_file(dir / "src" / "sub" / "deeper" / "text.txt", sample_text(9000, 43));
}

// Compares a read with the tree arj extracted. Folder entries are only counted. Each file must
// appear in the tree under the same name, carry the expected encrypted flag and match it byte for
// byte, and the file count must equal the tree's, so a missing or extra member fails.
void expect_matches_arj(const ReadResult& read, const fs::path& reference, bool encrypted) {
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  auto expected = files_under(reference);
  std::size_t files = 0, folders = 0;
  for (const auto& e : read.entries) {
    if (e.header.kind == EntryKind::Folder) {
      ++folders;
      continue;
    }
    ++files;
    SCOPED_TRACE(e.header.name);
    EXPECT_EQ(e.header.encrypted, encrypted);
    ASSERT_TRUE(expected.contains(e.header.name));
    ASSERT_TRUE(e.data);
    EXPECT_TRUE(*e.data == expected[e.header.name]);
    EXPECT_EQ(e.header.size, e.data->size());
  }
  EXPECT_EQ(files, expected.size());
  // At least, not exactly, two, because whether src itself appears as a folder entry is left open.
  EXPECT_GE(folders, 2u);  // src/sub and src/sub/deeper
}

TEST(ArjReader, MatchesArjOwnExtraction) {
  QLB_NEED_TOOL("arj");
  TempDir dir;
  make_sources(dir);
  struct Case { const char* archive; const char* switches; const char* password; };
  const Case cases[] = {
      {"m0.arj", "-m0", nullptr}, {"m1.arj", "-m1", nullptr}, {"m2.arj", "-m2", nullptr},
      {"m3.arj", "-m3", nullptr}, {"m4.arj", "-m4", nullptr}, {"g.arj", "-m1 -gSECRET", "SECRET"},
      {"G4.ARJ", "-m4 -gpass word", "pass word"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    // For a garbled case this builds a quoted switch such as "-gpass word", so a password with a
    // space reaches arj as one argument. The same text is reused for the extraction.
    std::string password = c.password ? std::string(" \"-g") + c.password + "\"" : "";
    // Garbled cases keep only the first three characters, the method switch: "-m4 -gpass word"
    // becomes "-m4", since the unquoted -g part would split at the space.
    std::string switches = c.password ? std::string(c.switches).substr(0, 3) : c.switches;
    ASSERT_TRUE(run(dir.path(), "arj a -y -r -a1 " + switches + password + " " + c.archive + " src >/dev/null"));
    auto ref = dir / (std::string("ref_") + c.archive);
    fs::create_directories(ref);
    // The reference folder sits inside dir, hence the ../ path to the archive.
    ASSERT_TRUE(run(ref, "arj x -y" + password + " ../" + c.archive + " >/dev/null"));
    ReaderOptions options;
    if (c.password) options.password = c.password;
    expect_matches_arj(read_archive((dir / c.archive).string(), options), ref, c.password != nullptr);
  }
  // Garbled members ask for the password when it is missing or wrong.
  auto missing = read_archive((dir / "g.arj").string());
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error_stage, "extract");
  EXPECT_NE(missing.error->find("a password is needed"), std::string::npos) << *missing.error;
  ReaderOptions wrong;
  wrong.password = "WRONG";
  auto mistaken = read_archive((dir / "g.arj").string(), wrong);
  ASSERT_TRUE(mistaken.error);
  EXPECT_NE(mistaken.error->find("password is wrong"), std::string::npos) << *mistaken.error;
  // Listing succeeds without the password, so the headers are readable without the key and only
  // extraction asks for it.
  auto listed = list_archive((dir / "g.arj").string());
  ASSERT_FALSE(listed.error) << *listed.error;
}

TEST(ArjReader, JoinsTheVolumesOfASet) {
  QLB_NEED_TOOL("arj");
  TempDir dir;
  make_sources(dir);
  // -v30k asks arj for volumes, and the next line requires that a second one, set.a01, was
  // written, so the set really spans files.
  ASSERT_TRUE(run(dir.path(), "arj a -y -r -a1 -m1 -v30k set.arj src >/dev/null"));
  ASSERT_TRUE(fs::exists(dir / "set.a01"));
  auto ref = dir / "ref";
  fs::create_directories(ref);
  ASSERT_TRUE(run(ref, "arj x -y -v ../set.arj >/dev/null"));
  auto read = read_archive((dir / "set.arj").string());
  expect_matches_arj(read, ref, false);
  // A missing volume is named.
  fs::remove(dir / "set.a01");
  auto broken = read_archive((dir / "set.arj").string());
  ASSERT_TRUE(broken.error);
  EXPECT_NE(broken.error->find("set.a01"), std::string::npos) << *broken.error;
}

TEST(ArjReader, DamageEndsWithAClearText) {
  QLB_NEED_TOOL("arj");
  TempDir dir;
  write_file(dir / "src" / "text.txt", sample_text(30000, 44));
  write_file(dir / "src" / "small.txt", "small\n");
  // m1.arj holds two members and m4.arj one, giving method 1 and method 4 samples for the cut and
  // flip loops below.
  ASSERT_TRUE(run(dir.path(), "arj a -y -m1 m1.arj src/text.txt src/small.txt >/dev/null"));
  ASSERT_TRUE(run(dir.path(), "arj a -y -m4 m4.arj src/text.txt >/dev/null"));
  const std::string good = read_file(dir / "m1.arj");
  struct Damage { const char* what; std::string bytes; const char* error; };
  std::vector<Damage> cases;
  cases.push_back({"not an archive", "plain text, no ARJ here", "The file is not an ARJ archive"});
  std::string header = good;
  header[good.find("m1.arj")] ^= 1;  // the main header's archive name, under its CRC-32
  cases.push_back({"main header CRC", header, "The ARJ header at offset 0 is damaged (its CRC does not match)"});
  // Dropping the last three bytes must be reported as a header cut short.
  cases.push_back({"cut", good.substr(0, good.size() - 3), "The ARJ archive is cut short (in a header)"});
  ReaderOptions small;
  // A 100-byte memory limit is too small for even this two-member list, so the read must refuse
  // with exactly the text below.
  small.memory_limit = 100;
  auto limited = read_archive((dir / "m1.arj").string(), small);
  ASSERT_TRUE(limited.error);
  EXPECT_EQ(*limited.error, "The ARJ archive lists more members than 100 bytes of memory can hold");
  for (const auto& d : cases) {
    SCOPED_TRACE(d.what);
    write_file(dir / "bad.arj", d.bytes);
    auto read = read_archive((dir / "bad.arj").string());
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error, d.error);
  }
  for (const auto& sample : {good, read_file(dir / "m4.arj")}) {
    // Prefixes of 0, 257, 514 bytes and so on, always shorter than the whole file, must each end
    // in an error.
    for (std::size_t keep = 0; keep < sample.size(); keep += 257) {
      write_file(dir / "cut.arj", sample.substr(0, keep));
      EXPECT_TRUE(read_archive((dir / "cut.arj").string()).error) << keep;
    }
    // Every 61st byte is flipped with 0x42. The outcome is not checked; the read only has to
    // return.
    for (std::size_t at = 0; at < sample.size(); at += 61) {
      std::string flipped = sample;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x42);
      write_file(dir / "flip.arj", flipped);
      // Headers and data are under CRC-32s, though a flip may fall where it changes nothing
      // (a block's length that is never reached).
      (void)read_archive((dir / "flip.arj").string());
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
