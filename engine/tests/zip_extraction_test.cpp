// The ZIP branch of extraction: selection, passwords, refused names, links, existing
// targets, damaged data, and the texts and counts each gives.
#include "quillbark/zip/zip.hpp"
#include "test_support.hpp"

using namespace qlb::test;

namespace {

// Writes a ZIP whose entries carry exactly these names (the writer does not judge them).
void write_zip_with(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
                    std::optional<std::string> password = std::nullopt, qlb::zip::Method method = qlb::zip::Method::Stored) {
  auto out = qlb::zip::create_file_output(path.string());
  ASSERT_TRUE(out);
  qlb::zip::Writer w(std::move(*out));
  for (const auto& [name, data] : entries) {
    qlb::zip::WriteOptions o;
    o.method = method;
    o.unix_time = 1700000000;
    o.aes256_password = password;
    ASSERT_TRUE(w.start_file(name, o));
    ASSERT_TRUE(w.write(std::as_bytes(std::span(data.data(), data.size()))));
  }
  auto done = w.finish();
  ASSERT_TRUE(done);
  ASSERT_TRUE((*done)->flush());
}

}  // namespace

TEST(ZipExtraction, SelectionRepeatsAndPositionsPastTheEnd) {
  TempDir t;
  write_zip_with(t / "three.zip", {{"a.txt", "aaa"}, {"b.txt", "bb"}, {"c.txt", "c"}});
  auto x = extract(t / "three.zip", t / "o1", {5});
  EXPECT_TRUE(error_of(x).starts_with("압축 항목 5을(를) 읽지 못했습니다: ")) << error_of(x);
  EXPECT_NE(error_of(x).find("not found"), std::string::npos) << error_of(x);
  EXPECT_TRUE(fs::is_directory(t / "o1"));

  auto twice = extract(t / "three.zip", t / "o2", {0, 0}, true);
  ASSERT_TRUE(twice.result);
  EXPECT_EQ(twice.result->extracted, 2u);
  EXPECT_EQ(twice.result->bytes, 6u);
  auto skip = extract(t / "three.zip", t / "o3", {0, 0}, false);
  ASSERT_TRUE(skip.result);
  EXPECT_EQ(skip.result->extracted, 1u);
  EXPECT_EQ(skip.result->skipped, 1u);

  auto some = extract(t / "three.zip", t / "o4", {2, 0});
  ASSERT_TRUE(some.result);
  ASSERT_EQ(some.events.size(), 2u);
  EXPECT_EQ(some.events[0].name, "c.txt");
  EXPECT_EQ(some.events[0].bytesTotal, 4u);
  EXPECT_EQ(some.events[1].current, 2u);
  EXPECT_EQ(some.events[1].total, 2u);
  EXPECT_FALSE(fs::exists(t / "o4/b.txt"));
}

TEST(ZipExtraction, RefusedNamesAreSkippedWithoutReports) {
  TempDir t;
  write_zip_with(t / "evil.zip",
                 {{"ok.txt", "1"}, {"a/../b.txt", "2"}, {"../evil.txt", "3"}, {"C:\\x.txt", "4"}, {"/etc/x", "5"}});
  auto x = extract(t / "evil.zip", t / "dest/out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 2u);
  EXPECT_EQ(x.result->skipped, 3u);
  EXPECT_EQ(read_file(t / "dest/out/b.txt"), "2");
  EXPECT_FALSE(fs::exists(t / "dest/evil.txt"));
  EXPECT_EQ(tree_files(t / "dest").size(), 2u);
  // The refused last entry sends no report, so none has current == total.
  for (const auto& e : x.events) EXPECT_LT(e.current, e.total);
}

// A ':' inside a component is refused as every other reader's names are: on Windows the
// join would make "x/D:evil" drive-relative and "notes.txt:hidden" an alternate data stream.
TEST(ZipExtraction, ColonsInsideComponentsAreRefused) {
  TempDir t;
  write_zip_with(t / "colon.zip", {{"ok.txt", "1"}, {"notes.txt:hidden", "2"}, {"x/D:evil", "3"}, {"a:b/c.txt", "4"}});
  auto x = extract(t / "colon.zip", t / "out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 1u);
  EXPECT_EQ(x.result->skipped, 3u);
  EXPECT_EQ(tree_files(t / "out").size(), 1u);
}

TEST(ZipExtraction, LinksAndExistingTargets) {
  QLB_REQUIRE_TOOL("zip");
  TempDir t;
  write_file(t / "src/real.txt", "real");
  fs::create_symlink("/etc/passwd", t / "src/link");
  ASSERT_EQ(run_shell("cd " + shell_quote(t / "src") + " && zip -q -y " + shell_quote(t / "links.zip") + " link real.txt"), 0);
  auto x = extract(t / "links.zip", t / "out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 1u);
  EXPECT_EQ(x.result->skipped, 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "out/link")));

  // Without overwrite an existing file or folder is skipped; a link at the target is never written through.
  write_zip_with(t / "plain.zip", {{"real.txt", "new"}, {"dir", "x"}, {"via", "payload"}});
  write_file(t / "o2/real.txt", "old");
  fs::create_directories(t / "o2/dir");
  write_file(t / "outside.txt", "untouched");
  fs::create_symlink(t / "outside.txt", t / "o2/via");
  auto keep = extract(t / "plain.zip", t / "o2", {}, false);
  ASSERT_TRUE(keep.result) << error_of(keep);
  EXPECT_EQ(keep.result->skipped, 3u);
  EXPECT_EQ(read_file(t / "o2/real.txt"), "old");
  auto over = extract(t / "plain.zip", t / "o2", {0, 2}, true);
  ASSERT_TRUE(over.result) << error_of(over);
  EXPECT_EQ(read_file(t / "o2/real.txt"), "new");
  EXPECT_EQ(read_file(t / "outside.txt"), "untouched");
  EXPECT_EQ(read_file(t / "o2/via"), "payload");
  EXPECT_FALSE(fs::is_symlink(t / "o2/via"));
}

TEST(ZipExtraction, PasswordsAndTheirTexts) {
  TempDir t;
  write_zip_with(t / "aes.zip", {{"plain-looking.txt", sample_data(10000, 9)}}, "right", qlb::zip::Method::Deflate);
  EXPECT_EQ(error_of(extract(t / "aes.zip", t / "o1")), "'plain-looking.txt' 항목은 암호가 필요합니다.");
  EXPECT_EQ(error_of(extract(t / "aes.zip", t / "o1", {}, true, "")), "'plain-looking.txt' 항목은 암호가 필요합니다.");
  auto wrong = error_of(extract(t / "aes.zip", t / "o1", {}, true, "wrong"));
  EXPECT_TRUE(wrong.starts_with("'plain-looking.txt' 항목의 암호를 확인하지 못했습니다: ")) << wrong;
  EXPECT_NE(wrong.find("password"), std::string::npos) << wrong;
  auto right = extract(t / "aes.zip", t / "o2", {}, true, "right");
  ASSERT_TRUE(right.result) << error_of(right);
  EXPECT_EQ(read_file(t / "o2/plain-looking.txt"), sample_data(10000, 9));

  // An unencrypted archive extracts the same with a password given.
  write_zip_with(t / "open.zip", {{"f", "data"}});
  auto with_pw = extract(t / "open.zip", t / "o3", {}, true, "ignored");
  ASSERT_TRUE(with_pw.result) << error_of(with_pw);
  EXPECT_EQ(read_file(t / "o3/f"), "data");
}

TEST(ZipExtraction, DamagedArchives) {
  TempDir t;
  write_zip_with(t / "three.zip", {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third entry data"}});
  std::string bytes = read_file(t / "three.zip");

  // The third local header damaged: the central directory is fine, the listing is not.
  std::string damaged = bytes;
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) pos = damaged.find("PK\x03\x04", i ? pos + 1 : 0);
  damaged[pos + 2] = 'X';
  write_file(t / "damaged.zip", damaged);
  auto listing = qlb::engine::list_archive((t / "damaged.zip").string(), std::nullopt);
  ASSERT_FALSE(listing);
  EXPECT_TRUE(listing.error().starts_with("압축 항목 2을(를) 읽지 못했습니다: ")) << listing.error();
  auto x = extract(t / "damaged.zip", t / "o1");
  EXPECT_TRUE(error_of(x).starts_with("압축 항목 2을(를) 읽지 못했습니다: ")) << error_of(x);
  EXPECT_EQ(read_file(t / "o1/b.txt"), "second");

  // A stored entry whose data no longer matches its CRC: the partial file stays.
  std::string crc = bytes;
  crc[crc.find("third entry data")] = 'T';
  write_file(t / "crc.zip", crc);
  auto y = extract(t / "crc.zip", t / "o2");
  EXPECT_TRUE(error_of(y).starts_with("'c.txt' 항목을 풀지 못했습니다: ")) << error_of(y);
  EXPECT_EQ(read_file(t / "o2/c.txt"), "Third entry data");  // what was read before the check reached the file

  write_file(t / "not.zip", "this is no archive");
  EXPECT_TRUE(error_of(extract(t / "not.zip", t / "o3")).starts_with("ZIP 파일이 아니거나 손상되었습니다: "));
  EXPECT_FALSE(fs::exists(t / "o3"));
  EXPECT_EQ(error_of(extract(t / "missing.zip", t / "o4")),
            "파일을 열지 못했습니다: No such file or directory (os error 2)");
}

namespace {

void put16(std::string& s, std::uint16_t v) { s.append({static_cast<char>(v), static_cast<char>(v >> 8)}); }
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}

struct Stored {
  std::string name;
  std::string data;
  std::uint32_t offset;  // where its local header is said to be
};

std::string local_header(const std::string& name, const std::string& data) {
  std::string s;
  put32(s, 0x04034b50);
  put16(s, 10), put16(s, 0), put16(s, 0), put16(s, 0), put16(s, 0x21);
  put32(s, qlb::test_support::crc32_of(data)), put32(s, static_cast<std::uint32_t>(data.size()));
  put32(s, static_cast<std::uint32_t>(data.size())), put16(s, static_cast<std::uint16_t>(name.size())), put16(s, 0);
  return s + name;
}

// The central directory of `entries` after `body`, each entry pointing where it says.
std::string with_central_directory(std::string body, const std::vector<Stored>& entries) {
  const auto cd_offset = static_cast<std::uint32_t>(body.size());
  std::string cd;
  for (const Stored& e : entries) {
    put32(cd, 0x02014b50);
    put16(cd, 10), put16(cd, 10), put16(cd, 0), put16(cd, 0), put16(cd, 0), put16(cd, 0x21);
    put32(cd, qlb::test_support::crc32_of(e.data)), put32(cd, static_cast<std::uint32_t>(e.data.size()));
    put32(cd, static_cast<std::uint32_t>(e.data.size())), put16(cd, static_cast<std::uint16_t>(e.name.size()));
    put16(cd, 0), put16(cd, 0), put16(cd, 0), put16(cd, 0), put32(cd, 0), put32(cd, e.offset);
    cd += e.name;
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0), put16(end, 0), put16(end, static_cast<std::uint16_t>(entries.size()));
  put16(end, static_cast<std::uint16_t>(entries.size())), put32(end, static_cast<std::uint32_t>(cd.size()));
  put32(end, cd_offset), put16(end, 0);
  return body + cd + end;
}

}  // namespace

// Entries that share stored bytes are how a small file claims many copies of one kernel: the
// archive is refused as a whole, in the listing as in the extraction, and nothing is written.
TEST(ZipExtraction, OverlappingEntriesAreRefused) {
  const std::string kernel = sample_data(2000, 9);
  // Three central entries naming one local header, and an entry whose data holds the next one.
  const std::string shared = local_header("k", kernel);
  const std::string inner = local_header("b", kernel);
  const std::string outer_data = inner + kernel;
  const std::string quoted_body = local_header("a", outer_data) + outer_data;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"shared.zip", with_central_directory(shared + kernel, {{"k1", kernel, 0}, {"k2", kernel, 0}, {"k3", kernel, 0}})},
      {"quoted.zip", with_central_directory(quoted_body, {{"a", outer_data, 0},
                                                          {"b", kernel, static_cast<std::uint32_t>(31)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    write_file(t / c.name, c.bytes);
    auto listing = qlb::engine::list_archive((t / c.name).string(), std::nullopt);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "ZIP 파일이 아니거나 손상되었습니다: invalid Zip archive: overlapped components");
    EXPECT_EQ(error_of(extract(t / c.name, t / "out")), listing.error());
    EXPECT_FALSE(fs::exists(t / "out"));
  }
  // Entries side by side, one right after the other, stay readable.
  TempDir t;
  const std::string first = local_header("x", kernel) + kernel;
  write_file(t / "apart.zip", with_central_directory(first + local_header("y", kernel) + kernel,
                                                     {{"x", kernel, 0}, {"y", kernel, static_cast<std::uint32_t>(first.size())}}));
  auto apart = extract(t / "apart.zip", t / "out");
  ASSERT_TRUE(apart.result) << error_of(apart);
  EXPECT_EQ(apart.result->extracted, 2u);
  EXPECT_EQ(read_file(t / "out/y"), kernel);
}
