// The writer's archives pass the real testers and carry exactly the fields they should.
#include <gtest/gtest.h>

#include <cstring>

#include "byte_order.hpp"
#include "dos_time.hpp"
#include "quillbark/zip/deflate_pieces.hpp"
#include "quillbark/zip/deflate_whole.hpp"
#include "test_support.hpp"

namespace qlb::zip::test {
namespace {

namespace fs = std::filesystem;
using detail::load16;
using detail::load32;

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Output held in memory; bytes beyond `keep` are counted but dropped, so huge entries cost no memory.
class MemoryOutput final : public Output {
 public:
  explicit MemoryOutput(std::string* sink, std::uint64_t keep = UINT64_MAX) : sink_(sink), keep_(keep) {}
  std::expected<void, std::string> write(std::span<const std::byte> data) override {
    for (std::size_t i = 0; i < data.size();) {
      if (pos_ >= keep_) {
        pos_ += data.size() - i;
        length_ = std::max(length_, pos_);
        return {};
      }
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size() - i, keep_ - pos_));
      if (sink_->size() < pos_ + n) sink_->resize(static_cast<std::size_t>(pos_ + n));
      std::memcpy(sink_->data() + pos_, data.data() + i, n);
      pos_ += n;
      i += n;
    }
    length_ = std::max(length_, pos_);
    return {};
  }
  std::uint64_t position() const override { return pos_; }
  std::expected<void, std::string> seek(std::uint64_t offset) override {
    pos_ = offset;
    return {};
  }
  std::expected<void, std::string> flush() override { return {}; }
  std::expected<void, std::string> truncate(std::uint64_t length) override {
    length_ = length;
    if (sink_->size() > length) sink_->resize(static_cast<std::size_t>(length));
    return {};
  }
  std::uint64_t length() const { return length_; }

 private:
  std::string* sink_;
  std::uint64_t keep_;
  std::uint64_t pos_ = 0, length_ = 0;
};

struct Member {
  std::string name;
  std::string data;
  WriteOptions options;
};

std::vector<Member> sample_members(std::optional<std::string> password) {
  auto opt = [&](Method m, int level) {
    WriteOptions o;
    o.method = m;
    o.level = level;
    o.unix_time = 1'700'000'001;  // 2023-11-14 22:13:21 UTC
    o.aes256_password = password;
    return o;
  };
  return {
      {"stored.txt", sample_data(50'000, 21), opt(Method::Stored, 0)},
      {"docs/level1.txt", sample_data(200'000, 22), opt(Method::Deflate, 1)},
      {"docs/level6.txt", sample_data(200'000, 23), opt(Method::Deflate, 6)},
      {"docs/level9.txt", sample_data(200'000, 24), opt(Method::Deflate, 9)},
      {"empty.txt", "", opt(Method::Deflate, 6)},
      {"\xED\x95\x9C\xEA\xB8\x80.txt", "Korean name\n", opt(Method::Deflate, 6)},
      // Larger than what the writer holds back: its local header is completed by seeking.
      {"big.bin", sample_data(3'000'000, 25), opt(Method::Deflate, 6)},
      {"big-stored.bin", sample_data(2'500'000, 26), opt(Method::Stored, 0)},
  };
}

std::expected<void, std::string> write_members(Writer& w, const std::vector<Member>& members) {
  for (const auto& m : members) {
    if (auto r = w.start_file(m.name, m.options); !r) return r;
    // Uneven pieces, as a copy loop would hand them over.
    std::string_view rest = m.data;
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 7) {
      std::string_view part = rest.substr(0, piece);
      if (auto r = w.write(bytes_of(part)); !r) return r;
      rest.remove_prefix(part.size());
    }
  }
  return {};
}

fs::path write_archive(const TempDir& scratch, const std::string& file, const std::vector<Member>& members) {
  fs::path p = scratch / file;
  auto out = create_file_output(p.string());
  EXPECT_TRUE(out);
  Writer w(std::move(*out));
  auto r = write_members(w, members);
  EXPECT_TRUE(r) << r.error();
  auto done = w.finish();
  EXPECT_TRUE(done) << done.error();
  if (done) {
    EXPECT_TRUE((*done)->flush());
  }
  return p;
}

void expect_reads_back(const fs::path& p, const std::vector<Member>& members, std::optional<std::string> password) {
  auto zip = open_archive(p);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->size(), members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto rec = zip->entry(i);
    ASSERT_TRUE(rec) << rec.error();
    EXPECT_EQ(rec->raw_name, members[i].name);
    auto data = read_entry(*zip, i, password);
    ASSERT_TRUE(data) << members[i].name << ": " << data.error();
    EXPECT_TRUE(*data == members[i].data) << members[i].name;
  }
}

TEST(Writer, PlainArchivePassesTheTesters) {
  TempDir scratch;
  auto members = sample_members(std::nullopt);
  fs::path p = write_archive(scratch, "plain.zip", members);
  expect_reads_back(p, members, std::nullopt);
  if (have_tool("7zz")) {
    EXPECT_EQ(run_shell("7zz t " + shell_quote(p)), 0);
  }
  if (have_tool("unzip")) {
    std::string log;
    EXPECT_EQ(run_shell("unzip -t " + shell_quote(p), &log), 0) << log;
  }
}

TEST(Writer, AesArchivePassesWithItsPasswordOnly) {
  TempDir scratch;
  auto members = sample_members("PASSWORD");
  fs::path p = write_archive(scratch, "aes.zip", members);
  expect_reads_back(p, members, "PASSWORD");
  auto zip = open_archive(p);
  ASSERT_TRUE(zip);
  auto wrong = zip->open_entry(1, "password");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("password"), std::string::npos);
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  EXPECT_EQ(run_shell("7zz t -pPASSWORD " + shell_quote(p)), 0);
  EXPECT_NE(run_shell("7zz t -pWRONG " + shell_quote(p)), 0);
}

// Keys derived by the caller, and whole entries compressed and encrypted by the caller, give
// the entries the writer makes with its own keys: the same sizes, read back with the password
// by us and by 7zz. Members past what deflate_whole takes are streamed through the given keys.
TEST(Writer, AesKeysAndDataSealedAheadReadBack) {
  TempDir scratch;
  auto members = sample_members("PASSWORD");
  fs::path own = write_archive(scratch, "own.zip", members);
  fs::path ahead = scratch / "ahead.zip";
  {
    auto out = create_file_output(ahead.string());
    ASSERT_TRUE(out);
    Writer w(std::move(*out));
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      SCOPED_TRACE(m.name);
      auto keys = AesEntry::start("PASSWORD");
      ASSERT_TRUE(keys) << keys.error();
      if (i % 3 == 2) {  // keys ahead, data streamed by the writer
        ASSERT_TRUE(w.start_file(m.name, m.options, std::move(*keys)));
        ASSERT_TRUE(w.write(bytes_of(m.data)));
        continue;
      }
      std::vector<std::byte> data(bytes_of(m.data).begin(), bytes_of(m.data).end());
      if (m.options.method == Method::Deflate) {
        std::uint32_t crc = 0;
        qlb::ByteBuffer deflated;
        ASSERT_TRUE(deflate_whole(m.options.level, data, deflated, crc));
        data.assign(deflated.begin(), deflated.end());
      }
      ASSERT_TRUE(keys->encrypt(data));
      ASSERT_TRUE(w.start_file(m.name, m.options, std::move(*keys)));
      auto r = w.write_encrypted(data, m.data.size());
      ASSERT_TRUE(r) << r.error();
    }
    auto done = w.finish();
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE((*done)->flush());
  }
  expect_reads_back(ahead, members, "PASSWORD");
  auto a = open_archive(own), b = open_archive(ahead);
  ASSERT_TRUE(a && b);
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto x = a->entry(i), y = b->entry(i);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->method, y->method) << members[i].name;
    EXPECT_EQ(x->crc32, y->crc32) << members[i].name;
    EXPECT_EQ(x->compressed_size, y->compressed_size) << members[i].name;
  }
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  std::string log;
  EXPECT_EQ(run_shell("7zz t -pPASSWORD " + shell_quote(ahead), &log), 0) << log;
}

// Data that the entry's keys did not encrypt, all of it and nothing else, is refused.
TEST(Writer, WriteEncryptedTakesOnlyWhatItsKeysEncrypted) {
  std::string sink;
  Writer w(std::make_unique<MemoryOutput>(&sink));
  WriteOptions o;
  o.method = Method::Stored;
  std::vector<std::byte> data(100, std::byte{7});
  ASSERT_TRUE(w.start_file("plain", o));
  EXPECT_FALSE(w.write_encrypted(data, data.size()));
  auto keys = AesEntry::start("pw");
  ASSERT_TRUE(keys);
  ASSERT_TRUE(keys->encrypt(std::span(data).first(60)));
  ASSERT_TRUE(w.start_file("short", o, std::move(*keys)));
  auto r = w.write_encrypted(data, data.size());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("i/o error"), std::string::npos) << r.error();
}

// Header fields, read from the bytes the writer produced.
TEST(Writer, FieldsOfLocalAndCentralHeaders) {
  std::string bytes;
  {
    Writer w(std::make_unique<MemoryOutput>(&bytes));
    WriteOptions stored;
    stored.method = Method::Stored;
    stored.unix_time = 1'700'000'001;
    WriteOptions deflate = stored;
    deflate.method = Method::Deflate;
    WriteOptions aes = deflate;
    aes.aes256_password = "pw";
    ASSERT_TRUE(w.start_file("a.txt", stored));
    ASSERT_TRUE(w.write(bytes_of("hello")));
    ASSERT_TRUE(w.start_file("\xED\x95\x9C.txt", deflate));
    ASSERT_TRUE(w.write(bytes_of("hello hello hello")));
    ASSERT_TRUE(w.start_file("s.txt", aes));
    ASSERT_TRUE(w.write(bytes_of("secret")));
    ASSERT_TRUE(w.finish());
  }
  const auto* b = reinterpret_cast<const std::byte*>(bytes.data());
  struct Expect {
    std::uint16_t version, flags, method;
    std::uint32_t crc;
  };
  const Expect expect[] = {
      {10, 0x0000, 0, crc32_of("hello")},
      {20, 0x0800, 8, crc32_of("hello hello hello")},
      {51, 0x0001, 99, 0},
  };
  const std::uint16_t time = (22 << 11) | (13 << 5) | (21 / 2), date = ((2023 - 1980) << 9) | (11 << 5) | 14;
  std::size_t local = 0;
  std::size_t central = load32(b + bytes.size() - 22 + 16);
  for (const auto& e : expect) {
    ASSERT_EQ(load32(b + local), 0x04034b50u);
    EXPECT_EQ(load16(b + local + 4), e.version);
    EXPECT_EQ(load16(b + local + 6), e.flags);
    EXPECT_EQ(load16(b + local + 8), e.method);
    EXPECT_EQ(load16(b + local + 10), time);
    EXPECT_EQ(load16(b + local + 12), date);
    EXPECT_EQ(load32(b + local + 14), e.crc);
    ASSERT_EQ(load32(b + central), 0x02014b50u);
    EXPECT_EQ(load16(b + central + 4), 0x0300 | e.version);  // made by: same number, Unix in the high byte
    EXPECT_EQ(load16(b + central + 6), e.version);
    EXPECT_EQ(load16(b + central + 8), e.flags);
    EXPECT_EQ(load16(b + central + 10), e.method);
    EXPECT_EQ(load32(b + central + 16), e.crc);
    EXPECT_EQ(load32(b + central + 20), load32(b + local + 18));
    EXPECT_EQ(load32(b + central + 24), load32(b + local + 22));
    EXPECT_EQ(load16(b + central + 32), 0);           // no comment
    EXPECT_EQ(load16(b + central + 36), 0);           // internal attributes
    EXPECT_EQ(load32(b + central + 38), 0x81A40000u);
    EXPECT_EQ(load32(b + central + 42), local);
    std::size_t name_len = load16(b + local + 26), extra_len = load16(b + local + 28);
    if (e.method == 99) {
      const std::string field("\x01\x99\x07\x00\x02\x00" "AE\x03\x08\x00", 11);
      EXPECT_EQ(bytes.substr(local + 30 + name_len, extra_len), field);
      EXPECT_EQ(bytes.substr(central + 46 + name_len, load16(b + central + 30)), field);
    } else {
      EXPECT_EQ(extra_len, 0u);
    }
    local += 30 + name_len + extra_len + load32(b + local + 18);
    central += 46 + load16(b + central + 28) + load16(b + central + 30);
  }
}

TEST(Writer, DosTimeRules) {
  struct Case {
    std::int64_t unix_time;
    std::uint16_t time, date;
  };
  const Case cases[] = {
      {315'532'800, 0, (1 << 5) | 1},                                          // 1980-01-01 00:00:00
      {315'532'799, 0, (1 << 5) | 1},                                          // 1979 is out of range
      {0, 0, (1 << 5) | 1},
      {-86'401, 0, (1 << 5) | 1},
      {4'354'819'199, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},  // 2107-12-31 23:59:59
      {4'354'819'200, 0, (1 << 5) | 1},                                        // 2108 is out of range
      {1'700'000'039, (22 << 11) | (13 << 5) | 29, (43 << 9) | (11 << 5) | 14},  // 59 s stored as 58
      {951'782'400, 0, (20 << 9) | (2 << 5) | 29},                             // 2000-02-29
  };
  for (const auto& c : cases) {
    auto t = detail::dos_time_from_unix(c.unix_time);
    EXPECT_EQ(t.time, c.time) << c.unix_time;
    EXPECT_EQ(t.date, c.date) << c.unix_time;
  }
}

TEST(Writer, RefusedNamesLeaveTheArchiveUsable) {
  std::string bytes;
  {
    Writer w(std::make_unique<MemoryOutput>(&bytes));
    WriteOptions o;
    ASSERT_TRUE(w.start_file("a.txt", o));
    ASSERT_TRUE(w.write(bytes_of("first")));
    auto dup = w.start_file("a.txt", o);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "invalid Zip archive: Duplicate filename: a.txt");
    auto longest = w.start_file(std::string(65'505, 'n'), o);
    ASSERT_FALSE(longest);
    EXPECT_EQ(longest.error(),
              "invalid Zip archive: ZipLocalBlock + filename + extra fields must be less than 64KiB when combined");
    ASSERT_TRUE(w.start_file("A.txt", o));  // case differs: another name
    ASSERT_TRUE(w.start_file(std::string(65'504, 'n'), o));
    ASSERT_TRUE(w.finish());
  }
  TempDir scratch;
  write_file(scratch / "r.zip", bytes);
  auto zip = open_archive(scratch / "r.zip");
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->size(), 3u);
  EXPECT_EQ(read_entry(*zip, 0).value_or(""), "first");
  if (have_tool("7zz")) {
    EXPECT_EQ(run_shell("7zz t " + shell_quote(scratch / "r.zip")), 0);
  }
}

// An entry reaching 4,294,967,295 bytes is taken back; the archive keeps the entries before it.
TEST(Writer, LargeFileOptionIsRequiredFrom4GiB) {
  std::string bytes;
  auto output = std::make_unique<MemoryOutput>(&bytes, 4u << 20);
  MemoryOutput* view = output.get();
  Writer w(std::move(output));
  WriteOptions stored;
  stored.method = Method::Stored;
  ASSERT_TRUE(w.start_file("before.txt", stored));
  ASSERT_TRUE(w.write(bytes_of("kept")));
  ASSERT_TRUE(w.start_file("huge.bin", stored));
  std::vector<std::byte> chunk(16u << 20, std::byte{'z'});
  std::uint64_t written = 0;
  const std::uint64_t just_below = 0xFFFFFFFEull;
  while (written < just_below) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), just_below - written));
    auto r = w.write(std::span(chunk).first(n));
    ASSERT_TRUE(r) << r.error();
    written += n;
  }
  auto over = w.write(std::span(chunk).first(1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Large file option has not been set");
  auto out = w.finish();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(view->length(), bytes.size());

  TempDir scratch;
  write_file(scratch / "l.zip", bytes);
  auto zip = open_archive(scratch / "l.zip");
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->size(), 1u);
  EXPECT_EQ(read_entry(*zip, 0).value_or(""), "kept");
}

TEST(Writer, UnfinishedArchiveIsCompletedOnDestruction) {
  TempDir scratch;
  fs::path p = scratch / "u.zip";
  const std::string big = sample_data(1'500'000, 31);
  {
    auto out = create_file_output(p.string());
    ASSERT_TRUE(out);
    Writer w(std::move(*out));
    WriteOptions o;
    ASSERT_TRUE(w.start_file("whole.txt", o));
    ASSERT_TRUE(w.write(bytes_of("whole")));
    ASSERT_TRUE(w.start_file("whole.txt", o).error().size() > 0);
    ASSERT_TRUE(w.start_file("partial.bin", o));
    ASSERT_TRUE(w.write(bytes_of(big)));
  }
  auto zip = open_archive(p);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->size(), 2u);
  EXPECT_EQ(read_entry(*zip, 0).value_or(""), "whole");
  EXPECT_TRUE(read_entry(*zip, 1).value_or("") == big);
  if (have_tool("7zz")) {
    EXPECT_EQ(run_shell("7zz t " + shell_quote(p)), 0);
  }
}

TEST(Writer, Zip64ByEntryCount) {
  TempDir scratch;
  fs::path p = scratch / "many.zip";
  {
    auto out = create_file_output(p.string());
    ASSERT_TRUE(out);
    Writer w(std::move(*out));
    WriteOptions o;
    for (int i = 0; i < 70'000; ++i) {
      std::string name = "f/" + std::to_string(i) + ".txt";
      ASSERT_TRUE(w.start_file(name, o));
      ASSERT_TRUE(w.write(bytes_of(name)));
    }
    auto done = w.finish();
    ASSERT_TRUE(done);
    ASSERT_TRUE((*done)->flush());
  }
  auto zip = open_archive(p);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->size(), 70'000u);
  EXPECT_EQ(read_entry(*zip, 69'999).value_or(""), "f/69999.txt");
  std::string bytes = read_file(p);
  EXPECT_NE(bytes.find("PK\x06\x06"), std::string::npos);
  if (have_tool("7zz")) {
    std::string log;
    EXPECT_EQ(run_shell("7zz t " + shell_quote(p), &log), 0) << log;
    EXPECT_NE(log.find("Files: 70000"), std::string::npos) << log;
  }
  if (have_tool("unzip")) {
    EXPECT_EQ(run_shell("unzip -tq " + shell_quote(p)), 0);
  }
}

}  // namespace
}  // namespace qlb::zip::test

namespace qlb::zip::test {
namespace {

// Writes `data` into the started entry as pieces of `piece` bytes compressed apart, each primed
// with the window before it; `count` pieces at most.
void write_pieces(Writer& w, std::string_view data, std::size_t piece, int level, std::size_t count = SIZE_MAX) {
  for (std::size_t at = 0; at < data.size() && count-- > 0; at += piece) {
    auto in = bytes_of(data.substr(at, piece));
    auto before = bytes_of(data.substr(0, at));
    ByteBuffer out;
    std::uint32_t crc = 0;
    ASSERT_TRUE(deflate_piece(level, before.last(std::min(before.size(), kDeflateWindow)), in, out, crc));
    ASSERT_TRUE(w.write_deflated_piece(out, crc, in.size()));
  }
}

}  // namespace

// Pieces compressed apart join into one stream that the peers read, with the CRC-32 of the
// whole; the window before each piece primes it, so the repeats across the cuts still shrink
// (a block repeated once per piece compresses to little more than one copy). With AES keys the
// writer encrypts the pieces in order. A writer dropped after two pieces completes the entry
// with the data of those two.
TEST(Writer, EntriesInPiecesReadBackWholeAndPrimed) {
  TempDir scratch;
  const std::string block = sample_data(20'000, 41).substr(0, 20'000);
  std::string repeated;
  for (int i = 0; i < 40; ++i) repeated += block;
  const std::string mixed = sample_data(700'000, 42);
  const fs::path p = scratch / "p.zip";
  {
    auto out = create_file_output(p.string());
    ASSERT_TRUE(out);
    Writer w(std::move(*out));
    WriteOptions o;
    ASSERT_TRUE(w.start_file("repeated.txt", o));
    write_pieces(w, repeated, 20'000, 6);
    o.level = 1;
    ASSERT_TRUE(w.start_file("mixed.bin", o));
    write_pieces(w, mixed, 65'536, 1);
    WriteOptions aes;
    aes.aes256_password = "PASSWORD";
    ASSERT_TRUE(w.start_file("sealed.bin", aes));
    write_pieces(w, mixed, 100'000, 6);
    ASSERT_TRUE(w.start_file("empty.txt", o));
    ASSERT_TRUE(w.write_deflated_piece({}, 0, 0));  // a source that ended where a piece began
    ASSERT_TRUE(w.start_file("cut.bin", o));
    write_pieces(w, mixed, 100'000, 6, 2);
    ASSERT_FALSE(w.write(bytes_of("x")));  // an entry in pieces takes no plain data
  }
  auto zip = open_archive(p);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->size(), 5u);
  EXPECT_TRUE(read_entry(*zip, 0).value_or("") == repeated);
  EXPECT_LT(zip->entry(0)->compressed_size, 2 * block.size());
  EXPECT_TRUE(read_entry(*zip, 1).value_or("") == mixed);
  EXPECT_TRUE(read_entry(*zip, 2, "PASSWORD").value_or("") == mixed);
  EXPECT_EQ(read_entry(*zip, 3).value_or("?"), "");
  EXPECT_TRUE(read_entry(*zip, 4).value_or("") == mixed.substr(0, 200'000));
  if (have_tool("7zz")) {
    EXPECT_EQ(run_shell("7zz t -pPASSWORD " + shell_quote(p)), 0);
  }
  if (have_tool("python3")) {
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for n in ('repeated.txt', 'mixed.bin', 'empty.txt', 'cut.bin'): z.read(n)\n";
    EXPECT_EQ(run_shell("python3 -c " + shell_quote(script) + " " + shell_quote(p)), 0);
  }
}

}  // namespace qlb::zip::test
