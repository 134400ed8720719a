// ZIP creation: gathering, unique and sorted names, levels, encryption, and archives
// that the real tools accept.
#include "test_support.hpp"

using namespace qlb::test;
using qlb::engine::write_zip;

namespace {

struct Created {
  std::expected<qlb::engine::CreateResult, std::string> result;
  std::vector<qlb::engine::ProgressEvent> events;
};

Created create(std::vector<fs::path> sources, const fs::path& out, int level = 6,
               std::optional<std::string> password = std::nullopt) {
  auto app = std::make_shared<qlb::host::RecordingApp>();
  std::vector<std::string> s;
  for (auto& p : sources) s.push_back(p.string());
  Created c{write_zip(app, s, out.string(), level, std::move(password)), {}};
  for (const auto& e : app->events()) c.events.push_back(parse_progress(e.payload));
  return c;
}

std::vector<std::string> names_in(const fs::path& zip) {
  auto listing = qlb::engine::list_archive(zip.string(), std::nullopt);
  std::vector<std::string> names;
  if (listing)
    for (auto& e : listing->entries) names.push_back(e.name);
  return names;
}

}  // namespace

TEST(WriteZip, UniqueNamesAndByteOrder) {
  TempDir t;
  for (const char* s : {"s1", "s2", "s3"}) {
    write_file(t / s / "a.txt", s);
    write_file(t / s / "README", s);
    write_file(t / s / ".env", s);
    write_file(t / s / "x.tar.gz", s);
    write_file(t / s / "docs/a.txt", s);
  }
  write_file(t / "s4/a (2).txt", "s4");
  write_file(t / "s4/A.txt", "s4");
  write_file(t / "s4/B.txt", "s4");
  write_file(t / "s4/a b.txt", "s4");
  write_file(t / "s4/a0.txt", "s4");
  auto c = create({t / "s1/a.txt", t / "s2/a.txt", t / "s4/a (2).txt", t / "s3/a.txt", t / "s1/README",
                   t / "s2/README", t / "s1/.env", t / "s2/.env", t / "s1/x.tar.gz", t / "s2/x.tar.gz", t / "s1/docs",
                   t / "s2/docs", t / "s4/A.txt", t / "s4/B.txt", t / "s4/a b.txt", t / "s4/a0.txt"},
                  t / "out.zip");
  ASSERT_TRUE(c.result) << c.result.error();
  EXPECT_EQ(names_in(t / "out.zip"),
            (std::vector<std::string>{".env", ".env (2)", "A.txt", "B.txt", "README", "README (2)", "a (2) (2).txt",
                                      "a (2).txt", "a (3).txt", "a b.txt", "a.txt", "a0.txt", "docs/a (2).txt",
                                      "docs/a.txt", "x.tar (2).gz", "x.tar.gz"}));
  // The first source keeps the plain name.
  auto x = extract(t / "out.zip", t / "x");
  ASSERT_TRUE(x.result);
  EXPECT_EQ(read_file(t / "x/a.txt"), "s1");
  EXPECT_EQ(read_file(t / "x/a (3).txt"), "s3");
  EXPECT_EQ(read_file(t / "x/a (2) (2).txt"), "s4");
}

TEST(WriteZip, FoldersLinksAndDotPaths) {
  TempDir t;
  write_file(t / "data/photos/p1.jpg", "p1");
  write_file(t / "data/photos/deep/p2.jpg", "p2");
  fs::create_directories(t / "data/photos/empty/also");
  write_file(t / "elsewhere/secret.txt", "s");
  fs::create_symlink(t / "elsewhere", t / "data/photos/linked");
  fs::create_symlink(t / "elsewhere/secret.txt", t / "data/photos/filelink");
  auto c = create({t / "data/photos"}, t / "a.zip");
  ASSERT_TRUE(c.result) << c.result.error();
  auto names = names_in(t / "a.zip");
  EXPECT_EQ(names, (std::vector<std::string>{"photos/deep/p2.jpg", "photos/p1.jpg"}));

  auto dotted = create({t / "data/photos/.."}, t / "b.zip");
  ASSERT_TRUE(dotted.result) << dotted.result.error();
  EXPECT_EQ(names_in(t / "b.zip"), (std::vector<std::string>{"data/photos/deep/p2.jpg", "data/photos/p1.jpg"}));

  // A link given directly is followed, under its own name.
  auto direct = create({t / "data/photos/filelink", t / "data/photos/linked"}, t / "c.zip");
  ASSERT_TRUE(direct.result) << direct.result.error();
  EXPECT_EQ(names_in(t / "c.zip"), (std::vector<std::string>{"filelink", "linked/secret.txt"}));

  EXPECT_EQ(create({t / "data/photos/empty"}, t / "d.zip").result.error(), "압축할 파일이 없습니다.");
  EXPECT_FALSE(fs::exists(t / "d.zip"));
  EXPECT_EQ(create({t / "nope"}, t / "e.zip").result.error(), "'" + (t / "nope").string() + "' 경로를 찾지 못했습니다.");
  EXPECT_FALSE(fs::exists(t / "e.zip"));
  auto bad_out = create({t / "data/photos/p1.jpg"}, t / "no/such/dir/x.zip");
  EXPECT_TRUE(bad_out.result.error().starts_with("저장할 파일을 만들지 못했습니다: ")) << bad_out.result.error();

  // An output inside the source folder is not packed into itself.
  write_file(t / "data/photos/old.zip", "x");
  auto inside = create({t / "data/photos"}, t / "data/photos/old.zip");
  ASSERT_TRUE(inside.result) << inside.result.error();
  EXPECT_EQ(names_in(t / "data/photos/old.zip").size(), 2u);
}

// The output truncated on creation would be one of the files being packed: refused before
// anything is created, whatever spelling reaches the file, and the file stays as it was.
TEST(WriteZip, AnOutputThatIsOneOfTheSourcesIsRefused) {
  TempDir t;
  write_file(t / "only.txt", "the user's only copy");
  write_file(t / "other.txt", "other");
  fs::create_directories(t / "sub");
  fs::create_symlink(t / "only.txt", t / "link.zip");
  fs::create_hard_link(t / "only.txt", t / "hard.zip");
  const fs::path outputs[] = {t / "only.txt", t / "sub/../only.txt", t / "link.zip", t / "hard.zip"};
  for (const fs::path& out : outputs) {
    SCOPED_TRACE(out.string());
    auto c = create({t / "other.txt", t / "only.txt"}, out);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error(), "저장할 파일을 만들지 못했습니다: '" + out.string() + "'은(는) 압축할 원본 파일입니다");
    EXPECT_EQ(read_file(t / "only.txt"), "the user's only copy");
    EXPECT_TRUE(c.events.empty());
  }
  // A source reached through a link is the same file too.
  auto linked = create({t / "link.zip"}, t / "only.txt");
  ASSERT_FALSE(linked.result);
  EXPECT_EQ(read_file(t / "only.txt"), "the user's only copy");
}

TEST(WriteZip, LevelsPasswordsAndRealTools) {
  QLB_REQUIRE_TOOL("7zz");
  QLB_REQUIRE_TOOL("unzip");
  TempDir t;
  write_file(t / "src/big.txt", sample_data(400000, 5));
  write_file(t / "src/한글 이름.txt", "name with Korean");
  write_file(t / "src/empty", "");
  struct Case { int level; const char* method; };
  for (const Case& c : {Case{0, "Store"}, Case{-5, "Store"}, Case{1, "Deflate"}, Case{9, "Deflate"}, Case{42, "Deflate"}}) {
    SCOPED_TRACE(c.level);
    const fs::path zip = t / ("l" + std::to_string(c.level) + ".zip");
    auto r = create({t / "src"}, zip, c.level);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.result->entries, 3u);
    EXPECT_EQ(r.result->bytes, 400000u + 16 + 0);
    std::string out;
    EXPECT_EQ(run_shell("7zz t " + shell_quote(zip), &out), 0) << out;
    EXPECT_EQ(run_shell("unzip -t " + shell_quote(zip), &out), 0) << out;
    run_shell("7zz l -slt " + shell_quote(zip), &out);
    EXPECT_NE(out.find(std::string("Method = ") + c.method), std::string::npos) << out;
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.front().current, 1u);
    EXPECT_EQ(r.events.back().current, 3u);
    EXPECT_EQ(r.events.back().phase, "create");
  }
  auto enc = create({t / "src"}, t / "aes.zip", 6, "PASSWORD");
  ASSERT_TRUE(enc.result) << enc.result.error();
  std::string out;
  EXPECT_EQ(run_shell("7zz t -pPASSWORD " + shell_quote(t / "aes.zip"), &out), 0) << out;
  EXPECT_NE(run_shell("7zz t -pwrong " + shell_quote(t / "aes.zip"), &out), 0) << out;
  run_shell("7zz l -slt " + shell_quote(t / "aes.zip"), &out);
  EXPECT_NE(out.find("AES-256"), std::string::npos) << out;
  auto plain = create({t / "src"}, t / "nopw.zip", 6, "");
  ASSERT_TRUE(plain.result);
  run_shell("7zz l -slt " + shell_quote(t / "nopw.zip"), &out);
  EXPECT_EQ(out.find("AES"), std::string::npos);
}

// Made by Unix, the archive means what its fields say: every peer extracts the
// UTF-8 names as they are (Info-ZIP unzip read them as a DOS code page before)
// and gives the files rw-r--r--.
TEST(WriteZip, PeersExtractKoreanNamesAndModes) {
  TempDir t;
  write_file(t / "src/한글 이름.txt", "name with Korean");
  write_file(t / "src/폴더/안쪽.txt", "inside");
  write_file(t / "src/plain.txt", "ascii");
  ASSERT_TRUE(fs::exists(t / "src/plain.txt"));
  fs::permissions(t / "src/plain.txt", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  auto r = create({t / "src"}, t / "k.zip");
  ASSERT_TRUE(r.result) << r.result.error();
  struct Peer { const char* tool; const char* command; };
  const Peer peers[] = {
      {"unzip", "unzip -q k.zip -d unzip"},
      {"7zz", "7zz x -bd -y -ounzip7 k.zip > /dev/null && mv unzip7 7zz"},
      {"bsdtar", "mkdir bsdtar && bsdtar -xf k.zip -C bsdtar"},
      {"python3", "python3 -c \"import sys, zipfile; zipfile.ZipFile('k.zip').extractall('python')\""},
  };
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"src/plain.txt", "ascii"}, {"src/폴더/안쪽.txt", "inside"}, {"src/한글 이름.txt", "name with Korean"}};
  for (const auto& peer : peers) {
    SCOPED_TRACE(peer.tool);
    if (!have_tool(peer.tool)) {
      ADD_FAILURE() << peer.tool << " is not installed";
      continue;
    }
    std::string out;
    ASSERT_EQ(run_shell("cd " + shell_quote(t.path()) + " && umask 022 && " + peer.command, &out), 0) << out;
    const fs::path root = t / (std::string(peer.tool) == "python3" ? "python" : peer.tool);
    auto files = tree_files(root);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, expected);
    // Python's zipfile sets no modes at all; the others take them from the archive.
    if (std::string(peer.tool) != "python3") {
      for (const auto& [name, _] : expected)
        EXPECT_EQ(fs::status(root / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
            << name;
    }
  }
  // What zipfile reads from the central directory: Unix as the maker, a regular rw-r--r-- file.
  std::string out;
  ASSERT_EQ(run_shell("cd " + shell_quote(t.path()) +
                          " && python3 -c \"import zipfile\nfor i in zipfile.ZipFile('k.zip').infolist(): "
                          "print(i.create_system, oct(i.external_attr >> 16), i.filename)\"",
                      &out),
            0)
      << out;
  EXPECT_EQ(out, "3 0o100644 src/plain.txt\n3 0o100644 src/폴더/안쪽.txt\n3 0o100644 src/한글 이름.txt\n");
}

TEST(WriteZip, ManySmallEntriesGiveZip64) {
  QLB_REQUIRE_TOOL("7zz");
  TempDir t;
  fs::create_directories(t / "many");
  for (int i = 0; i < 70000; ++i) write_file(t / "many" / ("f" + std::to_string(i)), "");
  auto r = create({t / "many"}, t / "many.zip", 1);
  ASSERT_TRUE(r.result) << r.result.error();
  EXPECT_EQ(r.result->entries, 70000u);
  std::string out;
  EXPECT_EQ(run_shell("7zz t " + shell_quote(t / "many.zip"), &out), 0) << out.substr(0, 2000);
  auto listing = qlb::engine::list_archive((t / "many.zip").string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->entries.size(), 70000u);
}
