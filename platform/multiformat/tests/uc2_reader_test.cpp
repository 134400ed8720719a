// The UC2 reader against the two sample archives, archives written here bit by
// bit (folders, long names, chains of masters, delta methods, custom code
// lengths) and damaged copies of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

const std::string kBuiltIn = " is packed against UC2's built-in dictionary, which this program does not have";

// ---- a small UC2 writer: literals and matches in blocks of the default or of chosen code lengths ----

class BitWriter {
 public:
  // Bits go most significant first into little-endian 16-bit words.
  void put(unsigned value, unsigned bits) {
    for (unsigned k = bits; k-- > 0;) {
      word_ = (word_ << 1) | ((value >> k) & 1);
      if (++count_ == 16) {
        out_ += static_cast<char>(word_ & 0xFF);
        out_ += static_cast<char>(word_ >> 8);
        word_ = count_ = 0;
      }
    }
  }
  std::string finish() {
    if (count_ != 0) put(0, 16 - count_);
    return out_;
  }

 private:
  std::string out_;
  unsigned word_ = 0, count_ = 0;
};

constexpr unsigned kSymbols = 344;
using Lengths = std::array<unsigned, kSymbols>;

Lengths default_lengths() {
  const std::pair<unsigned, unsigned> runs[] = {{10, 9}, {1, 7}, {1, 9},   {1, 7},  {19, 9}, {1, 7}, {13, 8}, {1, 7},
                                                {11, 8}, {1, 7}, {33, 8},  {1, 7},  {35, 8}, {128, 10}, {16, 6}, {12, 7},
                                                {6, 8},  {10, 9}, {16, 10}, {9, 4}, {9, 5},  {10, 6}};
  Lengths l{};
  unsigned at = 0;
  for (auto [count, length] : runs)
    for (unsigned k = 0; k < count; ++k) l[at++] = length;
  return l;
}

struct Code {
  unsigned bits = 0, length = 0;
};

// Canonical codes: shorter first, ties by symbol.
std::vector<Code> canonical(const unsigned* lengths, unsigned n) {
  std::vector<Code> codes(n);
  unsigned code = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    for (unsigned s = 0; s < n; ++s)
      if (lengths[s] == len) codes[s] = {code++, len};
    code <<= 1;
  }
  return codes;
}

struct Op {
  int literal = -1;
  unsigned distance = 0, length = 0;
};
Op lit(unsigned char c) { return {c, 0, 0}; }
Op match(unsigned distance, unsigned length) { return {-1, distance, length}; }
std::vector<Op> literals(const std::string& s) {
  std::vector<Op> ops;
  for (char c : s) ops.push_back(lit(static_cast<unsigned char>(c)));
  return ops;
}

class StreamWriter {
 public:
  StreamWriter() : lengths_(default_lengths()) {}

  void default_block(const std::vector<Op>& ops) {
    w_.put(1, 1);
    w_.put(0, 1);
    lengths_ = default_lengths();
    body(ops);
  }

  // A block that sends `next` as changes against the lengths before it; `groups`
  // says which optional byte ranges are present (absent ones must be 0 in `next`).
  void block_with(const Lengths& next, unsigned groups, const std::vector<Op>& ops) {
    w_.put(1, 1);
    w_.put(1, 1);
    w_.put(groups, 2);
    // Every value gets a 4-bit code: 15 of the 16 patterns.
    for (unsigned v = 0; v < 15; ++v) w_.put(4, 3);
    const unsigned value_lengths[15] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    auto value_code = canonical(value_lengths, 15);
    std::vector<unsigned> values;
    for (unsigned s = 0; s < kSymbols; ++s) {
      const bool low = s < 32 && s != 9 && s != 10 && s != 12 && s != 13, high = s >= 128 && s < 256;
      if ((low && !(groups & 1)) || (high && !(groups & 2))) continue;
      values.push_back(value_for(lengths_[s], next[s] == 0 ? 14 : next[s]));
    }
    for (std::size_t k = 0; k < values.size();) {
      std::size_t run = 1;
      while (k + run < values.size() && values[k + run] == values[k] && run < 20) ++run;
      w_.put(value_code[values[k]].bits, 4);
      // A run of six or more goes out as the value and a repeat of the rest.
      if (run >= 6) {
        w_.put(value_code[14].bits, 4);
        w_.put(value_code[run - 1 - 5].bits, 4);
        k += run;
      } else {
        ++k;
      }
    }
    lengths_ = next;
    body(ops);
  }

  std::string finish() {
    w_.put(0, 1);
    return w_.finish();
  }

 private:
  // The index of `want` in p, p-1, p+1, p-2, p+2, ... within 1 to 14.
  static unsigned value_for(unsigned previous, unsigned want) {
    const int p = previous == 0 ? 14 : static_cast<int>(previous);
    std::vector<int> order = {p};
    for (int step = 1; step < 14; ++step)
      for (int c : {p - step, p + step})
        if (c >= 1 && c <= 14) order.push_back(c);
    return static_cast<unsigned>(std::find(order.begin(), order.end(), static_cast<int>(want)) - order.begin());
  }

  void body(const std::vector<Op>& ops) {
    auto main = canonical(lengths_.data(), 316);
    auto len = canonical(lengths_.data() + 316, 28);
    auto put_match = [&](unsigned distance, unsigned length, bool end) {
      const unsigned base[] = {1, 16, 256, 4096}, extra[] = {0, 4, 8, 12};
      unsigned t = distance < 16 ? 0 : distance < 256 ? 1 : distance < 4096 ? 2 : 3;
      unsigned code = t * 15 + (distance - base[t]) / base[t];
      w_.put(main[256 + code].bits, main[256 + code].length);
      w_.put((distance - base[t]) % base[t], extra[t]);
      const unsigned lbase[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 21, 23, 25,
                                27, 35, 43, 51, 59, 67, 75, 83, 91, 155, 667, 2715};
      const unsigned lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 6, 9, 11, 15};
      unsigned lc = 27;
      while (lbase[lc] > length) --lc;
      w_.put(len[lc].bits, len[lc].length);
      if (!end) w_.put(length - lbase[lc], lextra[lc]);
    };
    for (const Op& op : ops) {
      if (op.literal >= 0)
        w_.put(main[static_cast<unsigned>(op.literal)].bits, main[static_cast<unsigned>(op.literal)].length);
      else
        put_match(op.distance, op.length, false);
    }
    put_match(64001, 3, true);
  }

  BitWriter w_;
  Lengths lengths_;
};

std::string stream_of(const std::vector<Op>& ops) {
  StreamWriter s;
  s.default_block(ops);
  return s.finish();
}

std::uint16_t checksum(const std::string& bytes) {
  std::uint16_t c = 0xA55A;
  for (std::size_t k = 0; k < bytes.size(); ++k) c ^= static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[k]) << (k % 2 ? 8 : 0));
  return c;
}

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

struct Stream {
  std::string packed;
  unsigned method = 3;
  std::uint32_t master = 1;
};

class ArchiveWriter {
 public:
  std::uint32_t next_folder = 1;

  void folder(std::uint32_t parent, const std::string& name83, std::uint32_t index, const std::string& long_name = {}) {
    dir_ += '\x01';
    os_meta(parent, 0x10, name83, !long_name.empty());
    put32(dir_, index);
    tag(long_name);
  }

  void file(std::uint32_t parent, const std::string& name83, const std::string& content, const Stream& s,
            const std::string& long_name = {}, std::optional<std::string> coded = {}) {
    dir_ += '\x02';
    os_meta(parent, 0x20, name83, !long_name.empty());
    put32(dir_, static_cast<std::uint32_t>(content.size()));
    put16(dir_, checksum(coded.value_or(content)));
    location(s);
    tag(long_name);
  }

  void master(std::uint32_t id, const std::string& content, const Stream& s, bool check = true) {
    dir_ += '\x03';
    put32(dir_, id);
    put32(dir_, 0x01545854);
    put32(dir_, 0);
    put32(dir_, 1);
    put16(dir_, static_cast<unsigned>(content.size()));
    put16(dir_, check ? checksum(content) : 0xDEDE);
    location(s);
  }

  std::string finish(unsigned version_needed = 200) {
    std::string dir = dir_ + '\x04' + std::string(6, '\0') + std::string(11, ' ') + std::string(4, '\0');
    std::string header = "UC2\x1A";
    const std::string packed = stream_of(literals(dir));
    const std::uint32_t total = static_cast<std::uint32_t>(29 + body_.size() + 10 + packed.size());
    put32(header, total - 13);
    put32(header, total - 13 + 0x01B2C3D4);
    header += '\0';
    put32(header, 1);
    put32(header, static_cast<std::uint32_t>(29 + body_.size()));
    put16(header, checksum(dir));
    header += '\0';
    put16(header, 200);
    put16(header, version_needed);
    header += '\0';
    std::string compress;
    put32(compress, 0);
    put16(compress, 3);
    put32(compress, 1);
    return header + body_ + compress + packed;
  }

 private:
  void os_meta(std::uint32_t parent, unsigned attr, const std::string& name83, bool tags) {
    put32(dir_, parent);
    dir_ += static_cast<char>(attr);
    put32(dir_, 0x5C6B42A6);
    dir_ += name83;
    dir_ += '\0';
    dir_ += static_cast<char>(tags ? 1 : 0);
  }
  void location(const Stream& s) {
    put32(dir_, static_cast<std::uint32_t>(s.packed.size()));
    put16(dir_, s.method);
    put32(dir_, s.master);
    put32(dir_, 1);
    put32(dir_, static_cast<std::uint32_t>(29 + body_.size()));
    body_ += s.packed;
  }
  void tag(const std::string& long_name) {
    if (long_name.empty()) return;
    // An unknown tag first: it is passed over.
    std::string other = "UC2X:Other";
    other.resize(16, '\0');
    dir_ += other;
    put32(dir_, 2);
    dir_ += '\x01';
    dir_ += "xy";
    std::string name = "AIP:Win95 LongN";
    name.resize(16, '\0');
    dir_ += name;
    put32(dir_, static_cast<std::uint32_t>(long_name.size() + 1));
    dir_ += '\0';
    dir_ += long_name + '\0';
  }

  std::string dir_;
  std::string body_;
};

// ---- the tests ----

struct Listed {
  std::string name;
  std::uint64_t size;
  EntryKind kind = EntryKind::File;
  std::optional<std::string> content = {};  // expected bytes; none: the built-in dictionary's refusal
  std::optional<std::uint32_t> crc32 = {};   // or their CRC-32
};

void expect_archive(const fs::path& path, const std::vector<Listed>& want) {
  auto listed = list_archive(path.string());
  ASSERT_FALSE(listed.error) << *listed.error;
  ASSERT_EQ(listed.entries.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(want[k].name);
    EXPECT_EQ(listed.entries[k].header.name, want[k].name);
    EXPECT_EQ(listed.entries[k].header.size, want[k].size);
    EXPECT_EQ(listed.entries[k].header.kind, want[k].kind);
  }
  auto reader = open_multi_format(path.string(), {});
  ASSERT_TRUE(reader) << reader.error();
  for (const auto& w : want) {
    SCOPED_TRACE(w.name);
    auto header = (*reader)->next_entry();
    ASSERT_TRUE(header && *header);
    if (w.kind != EntryKind::File) continue;
    struct Collect : EntryWriter {
      std::string bytes;
      std::expected<void, std::string> write(std::span<const char> b) override {
        bytes.append(b.data(), b.size());
        return {};
      }
    } out;
    auto written = (*reader)->extract_entry(out);
    if (w.crc32) {
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(out.bytes.size(), w.size);
      EXPECT_EQ(crc32_of(out.bytes), *w.crc32);
      continue;
    }
    if (!w.content) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), "'" + w.name + "'" + kBuiltIn);
      continue;
    }
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(out.bytes, *w.content);
  }
}

// Every packed file of the two samples goes through a master that is itself
// packed against the built-in dictionary. They all list; the empty file unpacks,
// and so does RANDOM.BIN, whose bytes its master holds as literals; the others
// copy bytes the dictionary gave their master.
TEST(Uc2Reader, SamplesListAndUnpackWhatTheBuiltInDictionaryDidNotGive) {
  QLB_FIXTURE(basic, "uc2/evvaletov_basic.uc2");
  QLB_FIXTURE(single, "uc2/evvaletov_single.uc2");
  expect_archive(basic, {{"ALLBYTES.BIN", 256},
                         {"EMPTY.DAT", 0, EntryKind::File, ""},
                         {"HELLO.TXT", 15},
                         {"RANDOM.BIN", 1024, EntryKind::File, {}, 0xFCFBCDA1},
                         {"TEXTFILE.TXT", 1719},
                         {"ZEROS.BIN", 65536}});
  expect_archive(single, {{"HELLO.TXT", 15}});
}

std::string text(std::size_t n, unsigned seed) { return sample_text(n, seed); }

// Delta-codes `s` as a delta method's LZ stage sees it.
std::string delta_coded(const std::string& s, unsigned k) {
  std::string out = s;
  for (std::size_t i = k; i < s.size(); ++i) out[i] = static_cast<char>(s[i] - s[i - k]);
  return out;
}

TEST(Uc2Reader, FoldersLongNamesMasterChainsAndDeltaMethods) {
  const std::string a = text(300, 1);
  const std::string b = a.substr(10, 50) + "more text";
  const std::string chained = b.substr(0, 40) + "end";
  const std::string versions[] = {"first version", "second version"};
  const std::string tail = " and a tail";
  const std::string delta_file = a.substr(100, 40) + tail;
  const std::string coded = delta_coded(delta_file, 1);
  const std::string coded_a = delta_coded(a, 1);

  ArchiveWriter w;
  w.folder(0, "DOCS       ", 7, "Documents and more");
  w.folder(7, "SUB        ", 8);
  // Master 2: plain text against the zeros; master 3: half of it copied out of master 2.
  w.master(2, a, {stream_of(literals(a)), 3, 1});
  std::vector<Op> ops_b = {match(static_cast<unsigned>(a.size() - 10), 50)};
  for (Op op : literals("more text")) ops_b.push_back(op);
  w.master(3, b, {stream_of(ops_b), 5, 2}, false);
  std::vector<Op> ops_c = {match(static_cast<unsigned>(b.size()), 40)};
  for (Op op : literals("end")) ops_c.push_back(op);
  w.file(8, "CHAIN   TXT", chained, {stream_of(ops_c), 3, 3});
  // Two versions of one name, the newer last.
  w.file(7, "NOTE    TXT", versions[0], {stream_of(literals(versions[0])), 1, 1});
  w.file(7, "NOTE    TXT", versions[1], {stream_of(literals(versions[1])), 9, 1});
  // Delta 1 against master 2: the window holds master 2 delta-coded, so its
  // second byte on matches what the file's coded bytes need.
  std::vector<Op> ops_d = {lit(static_cast<unsigned char>(coded[0])), match(static_cast<unsigned>(a.size() - 101 + 1), 39)};
  for (std::size_t k = 40; k < coded.size(); ++k) ops_d.push_back(lit(static_cast<unsigned char>(coded[k])));
  ASSERT_EQ(coded_a.substr(101, 39), coded.substr(1, 39));
  w.file(0, "DELTA   BIN", delta_file, {stream_of(ops_d), 22, 2}, "delta file.bin", coded);
  // Lengths of its own in a first block (the optional byte ranges left out, some
  // literals a bit longer), then a block back on the defaults.
  const std::string wide = text(200, 2);
  Lengths custom = default_lengths();
  for (unsigned s = 0; s < 256; ++s)
    if ((s < 32 && s != 9 && s != 10 && s != 12 && s != 13) || s >= 128) custom[s] = 0;
  for (unsigned s = 32; s < 128; s += 2) custom[s] += 1;
  StreamWriter two_blocks;
  two_blocks.block_with(custom, 0, literals(wide.substr(0, 100)));
  two_blocks.default_block(literals(wide.substr(100)));
  w.file(0, "WIDE    BIN", wide, {two_blocks.finish(), 4, 1});
  // Delta 3 against the zeros.
  const std::string coded3 = delta_coded(wide, 3);
  w.file(0, "DELTA3  BIN", wide, {stream_of(literals(coded3)), 32, 1}, {}, coded3);
  // Packed against the built-in dictionary: unpacked where nothing is copied out of it.
  w.file(0, "FREE    TXT", "free", {stream_of(literals("free")), 3, 0});
  w.file(0, "BOUND   TXT", "bound", {stream_of({lit('b'), match(100, 4)}), 3, 0});
  // A master half made of the built-in dictionary: a file copying its other half unpacks.
  std::vector<Op> ops_half = literals("known part");
  ops_half.push_back(match(1000, 5));
  w.master(4, "known part?????", {stream_of(ops_half), 3, 0});
  w.file(0, "KNOWN   TXT", "known", {stream_of({match(15, 5)}), 3, 4});
  w.file(0, "PART    TXT", "part?", {stream_of({match(6, 5)}), 3, 4});

  TempDir dir;
  write_file(dir / "t.uc2", w.finish());
  expect_archive(dir / "t.uc2", {{"Documents and more", 0, EntryKind::Folder},
                                 {"Documents and more/SUB", 0, EntryKind::Folder},
                                 {"Documents and more/SUB/CHAIN.TXT", chained.size(), EntryKind::File, chained},
                                 {"Documents and more/NOTE.TXT", versions[0].size(), EntryKind::File, versions[0]},
                                 {"Documents and more/NOTE.TXT", versions[1].size(), EntryKind::File, versions[1]},
                                 {"delta file.bin", delta_file.size(), EntryKind::File, delta_file},
                                 {"WIDE.BIN", wide.size(), EntryKind::File, wide},
                                 {"DELTA3.BIN", wide.size(), EntryKind::File, wide},
                                 {"FREE.TXT", 4, EntryKind::File, "free"},
                                 {"BOUND.TXT", 5},
                                 {"KNOWN.TXT", 5, EntryKind::File, "known"},
                                 {"PART.TXT", 5}});
}

TEST(Uc2Reader, RefusalsNameWhatCannotBeRead) {
  struct Case {
    const char* what;
    std::string archive;
    const char* error;
  };
  auto one_file = [](const Stream& s, unsigned version = 200) {
    ArchiveWriter w;
    w.file(0, "A       TXT", "abc", s);
    return w.finish(version);
  };
  auto with_masters = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> masters, std::uint32_t file_master) {
    ArchiveWriter w;
    for (auto [id, against] : masters) w.master(id, "xyz", {stream_of(literals("xyz")), 3, against});
    w.file(0, "A       TXT", "abc", {stream_of(literals("abc")), 3, file_master});
    return w.finish();
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> long_chain;
  for (std::uint32_t id = 2; id <= 12; ++id) long_chain.push_back({id, id - 1});
  const std::string abc = stream_of(literals("abc"));
  const Case cases[] = {
      {"Turbo", one_file({abc, 80, 1}), "'A.TXT' is packed with UC2's Turbo method (80), which cannot be unpacked"},
      {"method 50", one_file({abc, 50, 1}), "'A.TXT' is packed with UC2 method 50, which does not exist"},
      {"PCP", one_file({abc, 3, 1}, 203), "The UC2 archive needs UC2 version 2.03 (\"PCP\"), whose layout cannot be read"},
      {"2.04", one_file({abc, 3, 1}, 204), "The UC2 archive needs UC2 version 2.04, whose layout cannot be read"},
      {"missing master", one_file({abc, 3, 5}), "UC2 master 5 is missing from the archive"},
      {"cycle", with_masters({{2, 3}, {3, 2}}, 2), "UC2 master 2 is packed against itself, through other masters"},
      {"long chain", with_masters(long_chain, 12), "UC2 master 4 lies behind a chain of more than 8 masters"},
      {"built-in", one_file({stream_of({match(300, 3)}), 3, 0}), "'A.TXT' is packed against UC2's built-in dictionary, which this program does not have"},
      {"checksum", [] {
         ArchiveWriter w;
         w.file(0, "A       TXT", "abc", {stream_of(literals("abd")), 3, 1});
         return w.finish();
       }(), "Checksum error in 'A.TXT'"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "a.uc2", c.archive);
    auto read = read_archive((dir / "a.uc2").string());
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error, c.error);
    EXPECT_EQ(std::string(c.error).find("password"), std::string::npos);
  }
}

TEST(Uc2Reader, DamagedArchivesEndWithClearTexts) {
  QLB_FIXTURE(single, "uc2/evvaletov_single.uc2");
  const std::string s = read_file(single);
  auto flipped = [](std::string bytes, std::size_t at, int bit = 0x04) {
    bytes[at] = static_cast<char>(bytes[at] ^ bit);
    return bytes;
  };
  const std::pair<std::string, const char*> cases[] = {
      {"UC3\x1A", "The file is not a UC2 archive"},
      {s.substr(0, 20), "The UC2 archive is cut short (its headers run past the end)"},
      {flipped(s, 5), "The UC2 archive header is damaged"},
      {s.substr(0, 62), "The UC2 archive is cut short (its directory lies past the end)"},
      {s.substr(0, 100), "Cannot unpack the UC2 directory: damaged data (it ends early)"},
      {flipped(s, 21), "Checksum error in the UC2 directory"},
      {flipped(s, 0x3F, 0x40), "The UC2 directory is packed with UC2 method 67, which does not exist"},
  };
  TempDir dir;
  for (const auto& [bytes, error] : cases) {
    SCOPED_TRACE(error);
    write_file(dir / "a.uc2", bytes);
    auto read = read_archive((dir / "a.uc2").string());
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error, error);
  }
}

// Cut at every length and flipped at every bit of the first bytes: always an
// ending with a text, never a crash; the directory's checksum catches a flip in it.
TEST(Uc2Reader, EveryCutAndFlipEnds) {
  QLB_FIXTURE(basic, "uc2/evvaletov_basic.uc2");
  QLB_FIXTURE(single, "uc2/evvaletov_single.uc2");
  ArchiveWriter w;
  w.master(2, "a master", {stream_of(literals("a master")), 3, 1});
  w.folder(0, "F          ", 1, "folder");
  w.file(1, "A       TXT", "a master", {stream_of({match(8, 8)}), 3, 2});
  const std::string written = w.finish();
  // The samples end with a copy of their first header, which nothing reads.
  const std::pair<std::string, std::size_t> samples[] = {
      {read_file(basic), 13}, {read_file(single), 13}, {written, 0}};
  TempDir dir;
  for (const auto& [bytes, trailer] : samples) {
    const std::size_t directory = static_cast<unsigned char>(bytes[17]) | static_cast<unsigned char>(bytes[18]) << 8;
    const std::size_t end = bytes.size() - trailer;
    for (std::size_t keep = 0; keep < end; keep += (keep < 40 || keep > directory ? 1 : 37)) {
      write_file(dir / "a.uc2", bytes.substr(0, keep));
      EXPECT_TRUE(read_archive((dir / "a.uc2").string()).error) << "cut to " << keep;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      // The samples' file data needs the built-in dictionary whether flipped or not.
      if (trailer != 0 && at >= 40 && at < directory) continue;
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
      write_file(dir / "a.uc2", flipped);
      auto read = read_archive((dir / "a.uc2").string());
      // The last word of the packed directory may end in padding bits.
      if (at >= directory + 10 && at + 2 < end) {
        EXPECT_TRUE(read.error) << "flipped at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
