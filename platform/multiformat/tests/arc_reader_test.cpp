// The ARC reader against archives made by Debian's arc, the PAK and ARC fixtures,
// and damaged copies.
#include <gtest/gtest.h>

#include "quillbark/testing/support.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

// The CRC-32 of the LICENSE text that the enciphered ARC fixture and both PAK fixtures must
// extract to.
constexpr std::uint32_t kLicenseCrc = 0x7B5D04BC;

// Inputs that make arc pick each of its methods: stored, packed, squeezed, crunched.
std::map<std::string, std::string> arc_inputs() {
  // SKEW.BIN maps noise onto a 16-symbol alphabet that is half 'a', giving the uneven byte
  // frequencies of the comment's squeezed case. It also includes 0x90.
  std::string skewed;
  const std::string alphabet = std::string("aaaaaaaabbbbccd") + '\x90';
  std::string noise = sample_noise(3000, 21);
  for (std::size_t i = 0; i < noise.size(); ++i) skewed += alphabet[static_cast<unsigned char>(noise[i]) % alphabet.size()];
  // This puts runs of the RLE90 marker byte next to plain bytes and a 500-byte run of 'z'.
  std::string escapes = std::string(300, '\x90') + "ab" + std::string(3, '\x90') + "x" + std::string(500, 'z');
  return {
      {"NOISE.BIN", sample_noise(3000, 20)},   // stored
      {"AAA.TXT", std::string(200, 'a')},      // packed
      {"SKEW.BIN", skewed},                    // squeezed
      {"TEXT.TXT", sample_text(200000, 22)},   // crunched, past the full table
      {"ESC.BIN", escapes},                    // 0x90 runs through RLE90
      {"EMPTY.TXT", ""},
  };
}

TEST(ArcReader, MatchesArcOwnExtraction) {
  QLB_NEED_TOOL("arc");
  TempDir dir;
  auto inputs = arc_inputs();
  std::string names;
  for (const auto& [name, data] : inputs) {
    write_file(dir / "src" / name, data);
    names += " " + name;
  }
  struct Case { const char* archive; const char* command; const char* password; };
  const Case cases[] = {
      {"auto.arc", "arc a ../auto.arc", nullptr},
      {"squash.arc", "arc aq ../squash.arc", nullptr},
      {"store.arc", "arc as ../store.arc", nullptr},
      {"secret.arc", "arc agSECRET ../secret.arc", "SECRET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    // The command runs inside src so names are stored without folders, and each archive lands one
    // level up in dir.
    ASSERT_TRUE(run(dir / "src", std::string(c.command) + names));
    // The tool's own extraction is what the reader must give back.
    fs::create_directories(dir / "out" / c.archive);
    // Each case extracts into out/<archive>, two levels below dir, hence "../../". A password is
    // appended straight after "g", as in the "ag" add command.
    ASSERT_TRUE(run(dir / "out" / c.archive, std::string("arc x") + (c.password ? std::string("g") + c.password : "") +
                                                 " ../../" + c.archive));
    auto expected = files_under(dir / "out" / c.archive);
    ReaderOptions options;
    if (c.password) options.password = c.password;
    auto read = read_archive((dir / c.archive).string(), options);
    ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
    // An exact count means the reader may add no extra entries and drop none.
    ASSERT_EQ(read.entries.size(), inputs.size());
    for (const auto& e : read.entries) {
      SCOPED_TRACE(e.header.name);
      ASSERT_TRUE(expected.contains(e.header.name));
      ASSERT_TRUE(e.data);
      EXPECT_EQ(*e.data, expected[e.header.name]);
      // Comparing with the inputs as well catches a case where arc and the reader agree on wrong
      // bytes.
      EXPECT_EQ(*e.data, inputs[e.header.name]);
      EXPECT_EQ(e.header.size, e.data->size());
    }
  }
  // Without its password the enciphered archive fails with a text that asks for one.
  auto locked = read_archive((dir / "secret.arc").string());
  ASSERT_TRUE(locked.error);
  EXPECT_NE(locked.error->find("password"), std::string::npos) << *locked.error;
  ReaderOptions wrong;
  wrong.password = "WRONG";
  auto mistaken = read_archive((dir / "secret.arc").string(), wrong);
  ASSERT_TRUE(mistaken.error);
  EXPECT_NE(mistaken.error->find("password is wrong"), std::string::npos) << *mistaken.error;
}

TEST(ArcReader, ReadsTheFixtures) {
  QLB_FIXTURE(cypted, "arc/unarcrs_license_cypted.arc");
  ReaderOptions options;
  options.password = "SECRET";
  auto read = read_archive(cypted.string(), options);
  ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].header.name, "LICENSE");
  EXPECT_EQ(read.entries[0].header.size, 11357u);
  ASSERT_TRUE(read.entries[0].data);
  EXPECT_EQ(crc32_of(*read.entries[0].data), kLicenseCrc);
  auto locked = read_archive(cypted.string());
  ASSERT_TRUE(locked.error);
  EXPECT_EQ(locked.error_stage, "extract");
  EXPECT_NE(locked.error->find("a password is needed"), std::string::npos) << *locked.error;

  // PAK's crushed and distilled members extract to the stated text.
  for (const char* pak_file : {"arc/unarcrs_license_crushed.pak", "arc/unarcrs_license_distilled.pak"}) {
    SCOPED_TRACE(pak_file);
    QLB_FIXTURE(pak_path, pak_file);
    auto pak = read_archive(pak_path.string());
    ASSERT_FALSE(pak.error) << pak.error_stage << ": " << *pak.error;
    ASSERT_EQ(pak.entries.size(), 1u);
    ASSERT_TRUE(pak.entries[0].data);
    EXPECT_EQ(crc32_of(*pak.entries[0].data), kLicenseCrc);
  }

  // The PAK fixtures list with their trailer read.
  for (const char* pak : {"arc/unarcrs_license_crushed.pak", "arc/unarcrs_license_distilled.pak"}) {
    SCOPED_TRACE(pak);
    QLB_FIXTURE(path, pak);
    auto listed = list_archive(path.string());
    ASSERT_FALSE(listed.error) << *listed.error;
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0].header.name, "LICENSE");
    EXPECT_EQ(listed.entries[0].header.size, 11357u);
  }
}

// CRC-16 as ARC headers carry it: initial value 0, processed least significant bit first, using
// the reflected polynomial 0xA001.
std::uint16_t crc16_arc(std::string_view data) {
  std::uint16_t crc = 0;
  for (unsigned char ch : data) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

// One member written byte by byte: the ARC 6 subdirectory (method 30) holds an archive of its own.
std::string arc_member(unsigned method, const std::string& name, const std::string& data) {
  // The header is 29 bytes: marker, method, a 13-byte NUL-padded name, a 4-byte compressed size,
  // two 2-byte fields, the CRC-16 and a 4-byte original size, all little-endian. Both sizes are
  // data.size() because the data is written as it is.
  std::string m = "\x1A";
  m += static_cast<char>(method);
  std::string field = name;
  field.resize(13, '\0');
  m += field;
  auto put = [&m](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) m += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(static_cast<std::uint32_t>(data.size()), 4);
  put(0x58B0, 2);
  put(0xB90D, 2);
  put(crc16_arc(data), 2);
  put(static_cast<std::uint32_t>(data.size()), 4);
  return m + data;
}

TEST(ArcReader, FollowsArc6Subdirectories) {
  // A marker byte followed by method 0 ends an archive. The inner archive carries its own end
  // marker inside the folder member.
  const std::string end = std::string("\x1A") + '\0';
  const std::string inner = arc_member(2, "A.TXT", "hello") + end;
  TempDir dir;
  write_file(dir / "sub.arc", arc_member(30, "DIR", inner) + arc_member(2, "B.TXT", "top") + end);
  auto read = read_archive((dir / "sub.arc").string());
  ASSERT_FALSE(read.error) << *read.error;
  // The folder comes first, its members follow with the folder's name as a prefix, and top-level
  // members come after.
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[0].header.name, "DIR");
  EXPECT_EQ(read.entries[0].header.kind, EntryKind::Folder);
  EXPECT_EQ(read.entries[1].header.name, "DIR/A.TXT");
  EXPECT_EQ(read.entries[1].data, "hello");
  EXPECT_EQ(read.entries[2].header.name, "B.TXT");
  EXPECT_EQ(read.entries[2].data, "top");
  // Nesting is bounded.
  std::string deep = arc_member(2, "X", "x") + end;
  // This wraps the archive in 30 folder levels, deeper than the reader accepts. The exact error
  // text is checked.
  for (int level = 0; level < 30; ++level) deep = arc_member(30, "D", deep) + end;
  write_file(dir / "deep.arc", deep);
  auto nested = read_archive((dir / "deep.arc").string());
  ASSERT_TRUE(nested.error);
  EXPECT_EQ(*nested.error, "The ARC archive nests its folders too deeply");
}

TEST(ArcReader, DamageEndsWithAClearText) {
  QLB_NEED_TOOL("arc");
  TempDir dir;
  for (const auto& [name, data] : arc_inputs()) write_file(dir / "src" / name, data);
  // TEXT.TXT is overwritten with a smaller text before the archives are made. ESC.BIN and
  // EMPTY.TXT are left out of t.arc.
  write_file(dir / "src" / "TEXT.TXT", sample_text(30000, 23));  // small enough to decode many times over
  ASSERT_TRUE(run(dir / "src", "arc a ../t.arc NOISE.BIN AAA.TXT SKEW.BIN TEXT.TXT"));
  ASSERT_TRUE(run(dir / "src", "arc aq ../q.arc TEXT.TXT"));
  const std::string good = read_file(dir / "t.arc");
  struct Damage { const char* what; std::string bytes; const char* error; };
  std::vector<Damage> cases;
  cases.push_back({"not an archive", "hello", "The file is not an ARC archive"});
  cases.push_back({"no end marker", good.substr(0, good.size() - 2), "The ARC archive is cut short (its end marker is missing)"});
  // A null error means any error passes; see the check below.
  cases.push_back({"cut in a member", good.substr(0, good.size() / 2), nullptr});
  std::string junk = good;
  // The second header starts 29 header bytes after the first, plus the first member's compressed
  // size. Only its low 16 bits (offsets 15 and 16) are read, so this holds only when that size is
  // below 65536.
  const std::size_t second = 29 + (static_cast<unsigned char>(good[15]) | static_cast<unsigned char>(good[16]) << 8);
  junk[second] = 'x';  // where the second header starts
  const std::string lost = "The ARC archive is damaged (no member header at offset " + std::to_string(second) + ")";
  cases.push_back({"lost header", junk, lost.c_str()});
  // The member list is held to the memory limit.
  ReaderOptions small;
  // With only 100 bytes allowed, listing fails before anything is extracted. The limit is quoted
  // in the message.
  small.memory_limit = 100;
  auto limited = read_archive((dir / "t.arc").string(), small);
  ASSERT_TRUE(limited.error);
  EXPECT_EQ(*limited.error, "The ARC archive lists more members than 100 bytes of memory can hold");
  for (const auto& d : cases) {
    SCOPED_TRACE(d.what);
    write_file(dir / "bad.arc", d.bytes);
    auto read = read_archive((dir / "bad.arc").string());
    ASSERT_TRUE(read.error);
    if (d.error) {
      EXPECT_EQ(*read.error, d.error);
    }
  }
  // Every flipped byte ends in a text or in data that passed its CRC, never a crash.
  QLB_FIXTURE(crushed, "arc/unarcrs_license_crushed.pak");
  QLB_FIXTURE(distilled, "arc/unarcrs_license_distilled.pak");
  for (const auto& sample : {good, read_file(dir / "q.arc"), read_file(crushed), read_file(distilled)}) {
    // Every 73rd byte is flipped one at a time. The result is ignored, so the only demand is that
    // reading ends at all.
    for (std::size_t at = 0; at < sample.size(); at += 73) {
      std::string flipped = sample;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x24);
      write_file(dir / "flip.arc", flipped);
      (void)read_archive((dir / "flip.arc").string());
    }
    // Every cut, including the empty file at keep = 0, must give an error.
    for (std::size_t keep = 0; keep < sample.size(); keep += 211) {
      write_file(dir / "cut.arc", sample.substr(0, keep));
      EXPECT_TRUE(read_archive((dir / "cut.arc").string()).error) << keep;
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
