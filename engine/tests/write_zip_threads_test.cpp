// ZIP creation with entries compressed ahead on worker threads: the archive, its failure
// texts and what stays on disk are the same with one thread as with many.
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.hpp"
#include "write_zip_threads.hpp"

using namespace qlb::test;

namespace {

// Runs `on_first` when the first progress event arrives: the writer has finished entry 1.
class HookApp final : public qlb::host::AppHandle {
 public:
  explicit HookApp(std::function<void()> on_first) : on_first_(std::move(on_first)) {}
  void emit(std::string_view, std::string payload) override {
    if (events.empty() && on_first_) on_first_();
    events.push_back(parse_progress(payload));
  }
  bool request_exit(int) override { return true; }
  void focus_window(std::string_view) override {}
  std::vector<qlb::engine::ProgressEvent> events;

 private:
  std::function<void()> on_first_;
};

// The entries before the failing third one may report or not, as the 80 ms throttle lets them
// (big entries compressed ahead can finish within it); the first always does, and nothing from
// the third on ever reports.
void expect_reports_end_before_third(const std::vector<qlb::engine::ProgressEvent>& events) {
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "1.txt");
  EXPECT_LE(events.back().current, 2u);
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Name, CRC, sizes and method of every entry as Python's zipfile reads them, after its own test.
std::string zipfile_view(const fs::path& zip, const std::string& password = "") {
  std::string out;
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "if not sys.argv[2]: assert z.testzip() is None\n"
      "for i in z.infolist(): print(i.filename, i.CRC, i.compress_type, i.compress_size, i.file_size)\n";
  EXPECT_EQ(run_shell("python3 -c " + shell_quote(script) + " " + shell_quote(zip) + " " + shell_quote(password), &out),
            0)
      << out;
  return out;
}

// Name, size and the number of bytes read back of every entry, as Python's zipfile reads them
// after its own test.
std::string zipfile_sizes(const fs::path& zip) {
  std::string out;
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist(): print(i.filename, i.file_size, len(z.read(i)))\n";
  EXPECT_EQ(run_shell("python3 -c " + shell_quote(script) + " " + shell_quote(zip), &out), 0) << out;
  return out;
}

std::vector<std::string> as_strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> s;
  for (const auto& p : paths) s.push_back(p.string());
  return s;
}

// Makes `depth` folders of 200-character names below `root`, one inside the other, and in the
// last one an empty file named `file`, through descriptors: their whole path may be longer than
// one system call takes. Returns the last folder's path.
fs::path deep_folders(const fs::path& root, int depth, const std::string& file) {
  fs::create_directories(root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  fs::path at = root;
  const std::string part(200, 'd');
  for (int i = 0; i < depth; ++i) {
    EXPECT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
    int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    at /= part;
  }
  ::close(::openat(fd, file.c_str(), O_WRONLY | O_CREAT, 0644));
  ::close(fd);
  return at;
}

}  // namespace

// Many small entries, an empty one, an incompressible one and one larger than a thread's share
// of the read-ahead, at the levels and with a password. (An entry streamed by the writer past
// what is compressed whole is in the next test.)
TEST(WriteZipThreads, OneThreadAndAllThreadsMakeTheSameArchive) {
  QLB_REQUIRE_TOOL("7zz");
  QLB_REQUIRE_TOOL("unzip");
  QLB_REQUIRE_TOOL("python3");
  TempDir t;
  for (int i = 0; i < 200; ++i) write_file(t / "src/small" / ("f" + std::to_string(i) + ".txt"), sample_data(i * 37, i));
  write_file(t / "src/empty", "");
  write_file(t / "src/random.bin", random_bytes(1 << 20, 7));
  write_file(t / "src/mid.txt", sample_data(5 << 20, 4));
  struct Case { int level; std::optional<std::string> password; };
  for (const Case& c : {Case{0, {}}, Case{1, {}}, Case{9, {}}, Case{0, std::string("PASSWORD")},
                        Case{6, std::string("PASSWORD")}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.password ? " with AES" : ""));
    std::string views[2];
    int k = 0;
    for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const fs::path zip = t / ("t" + std::to_string(threads) + ".zip");
      auto app = std::make_shared<HookApp>(nullptr);
      auto r = qlb::engine::write_zip_on_threads(app, {(t / "src").string()}, zip.string(), c.level, c.password, threads);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->entries, 203u);
      ASSERT_FALSE(app->events.empty());
      EXPECT_EQ(app->events.front().current, 1u);
      EXPECT_EQ(app->events.back().current, 203u);
      EXPECT_EQ(app->events.back().bytesDone, app->events.back().bytesTotal);
      std::string out;
      const std::string pw = c.password ? " -p" + *c.password : "";
      EXPECT_EQ(run_shell("7zz t" + pw + " " + shell_quote(zip), &out), 0) << out.substr(0, 2000);
      // Info-ZIP unzip knows no WinZip AES: it tests the plain archives.
      if (!c.password) {
        EXPECT_EQ(run_shell("unzip -tq " + shell_quote(zip), &out), 0) << out.substr(0, 2000);
      }
      views[k++] = zipfile_view(zip, c.password.value_or(""));
      const fs::path x = t / ("x" + std::to_string(threads));
      fs::remove_all(x);
      auto extracted = extract(zip, x, {}, true, c.password);
      ASSERT_TRUE(extracted.result) << extracted.result.error();
      EXPECT_EQ(tree_files(x / "src"), tree_files(t / "src"));
    }
    // Same entries, CRCs and compressed sizes: the bytes do not depend on the threads (AES adds
    // its own random salt, not its length).
    EXPECT_EQ(views[0], views[1]);
  }
}

// The third source vanishes after gathering, before its turn: it fails at its place in the
// order with the same text, after entries 1 and 2 were written whole, and the file left
// behind holds them and the third entry with no data. The second entry is longer than what is
// compressed whole, so nothing after it is read before it has been written.
TEST(WriteZipThreads, AThirdSourceThatVanishesFailsAtItsTurn) {
  QLB_REQUIRE_TOOL("python3");
  TempDir t;
  write_file(t / "src/1.txt", "first");
  write_file(t / "src/2.bin", sample_data((17 << 20) + 1, 9));
  write_file(t / "src/3.txt", "third");
  write_file(t / "src/4.txt", "fourth");
  for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    write_file(t / "src/3.txt", "third");
    const fs::path zip = t / ("v" + std::to_string(threads) + ".zip");
    auto app = std::make_shared<HookApp>([&] { fs::remove(t / "src/3.txt"); });
    auto r = qlb::engine::write_zip_on_threads(
        app, as_strings({t / "src/1.txt", t / "src/2.bin", t / "src/3.txt", t / "src/4.txt"}), zip.string(), 6,
        std::nullopt, threads);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "파일을 읽지 못했습니다 (" + (t / "src/3.txt").string() + "): No such file or directory (os error 2)");
    expect_reports_end_before_third(app->events);
    EXPECT_EQ(zipfile_sizes(zip), "1.txt 5 5\n2.bin " + std::to_string((17 << 20) + 1) + " " + std::to_string((17 << 20) + 1) +
                       "\n3.txt 0 0\n");
  }
}

// With a password, an entry longer than what is compressed whole is streamed and encrypted by
// the writer with keys derived ahead, between entries sealed whole on the workers; stored and
// deflated, one thread and many, 7zz accepts the archive and it decodes to the same files.
TEST(WriteZipThreads, AesEntriesStreamedByTheWriterDecodeTheSame) {
  QLB_REQUIRE_TOOL("7zz");
  TempDir t;
  write_file(t / "src/a.txt", sample_data(1000, 1));
  write_file(t / "src/big.bin", sample_data((17 << 20) + 1, 2));
  write_file(t / "src/c.txt", sample_data(70'000, 3));
  for (int level : {0, 6}) {
    for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << threads << " threads");
      const fs::path zip = t / "s.zip";
      auto r = qlb::engine::write_zip_on_threads(nullptr, {(t / "src").string()}, zip.string(), level,
                                                 std::string("PASSWORD"), threads);
      ASSERT_TRUE(r) << r.error();
      std::string out;
      EXPECT_EQ(run_shell("7zz t -pPASSWORD " + shell_quote(zip), &out), 0) << out.substr(0, 2000);
      const fs::path x = t / "x";
      fs::remove_all(x);
      auto extracted = extract(zip, x, {}, true, std::string("PASSWORD"));
      ASSERT_TRUE(extracted.result) << extracted.result.error();
      EXPECT_EQ(tree_files(x / "src"), tree_files(t / "src"));
    }
  }
}

// The same with a password: the entry whose source vanished gets its keys on the writer's
// thread, and the file left behind holds entries 1 and 2 whole and entry 3 with no data, all
// encrypted and authenticated as 7zz checks them.
TEST(WriteZipThreads, AThirdSourceThatVanishesUnderAesLeavesTheSameEntries) {
  QLB_REQUIRE_TOOL("7zz");
  TempDir t;
  write_file(t / "src/1.txt", "first");
  write_file(t / "src/2.bin", sample_data((17 << 20) + 1, 9));
  write_file(t / "src/4.txt", "fourth");
  for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    write_file(t / "src/3.txt", "third");
    const fs::path zip = t / ("v" + std::to_string(threads) + ".zip");
    auto app = std::make_shared<HookApp>([&] { fs::remove(t / "src/3.txt"); });
    auto r = qlb::engine::write_zip_on_threads(
        app, as_strings({t / "src/1.txt", t / "src/2.bin", t / "src/3.txt", t / "src/4.txt"}), zip.string(), 6,
        std::string("PASSWORD"), threads);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "파일을 읽지 못했습니다 (" + (t / "src/3.txt").string() + "): No such file or directory (os error 2)");
    expect_reports_end_before_third(app->events);
    std::string out;
    EXPECT_EQ(run_shell("7zz t -pPASSWORD " + shell_quote(zip), &out), 0) << out.substr(0, 2000);
    const fs::path x = t / ("x" + std::to_string(threads));
    auto extracted = extract(zip, x, {}, true, std::string("PASSWORD"));
    ASSERT_TRUE(extracted.result) << extracted.result.error();
    EXPECT_EQ(tree_files(x), (std::vector<std::pair<std::string, std::string>>{
                                 {"1.txt", "first"}, {"2.bin", sample_data((17 << 20) + 1, 9)}, {"3.txt", ""}}));
  }
}

// Entries larger than what is compressed whole are compressed in pieces on the workers and
// joined into one Deflate stream: one a little over the limit, one an exact number of pieces,
// and one gathered small that grew past the limit before its turn (packed whole, counted at its
// gathered size). One thread and many give the same archive, which the peers accept and which
// decodes to the files; stored and with a password too.
TEST(WriteZipThreads, EntriesInPiecesAreTheSameOnOneThreadAndAll) {
  QLB_REQUIRE_TOOL("7zz");
  QLB_REQUIRE_TOOL("unzip");
  QLB_REQUIRE_TOOL("python3");
  TempDir t;
  write_file(t / "src/1-over.txt", sample_data((17 << 20) + 12'345, 5));
  write_file(t / "src/2-exact.bin", random_bytes(18 << 20, 6));
  write_file(t / "src/4-small.txt", sample_data(3000, 7));
  const std::string grown = sample_data((17 << 20) + 3, 8);
  struct Case { int level; std::optional<std::string> password; };
  for (const Case& c : {Case{0, {}}, Case{6, {}}, Case{6, std::string("PASSWORD")}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.password ? " with AES" : ""));
    std::string views[2];
    int k = 0;
    for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      write_file(t / "src/3-grows.txt", grown.substr(0, 1000));
      const fs::path zip = t / ("p" + std::to_string(threads) + ".zip");
      // Entry 1 is read in pieces, so nothing after it is read before it has been written.
      auto app = std::make_shared<HookApp>([&] { write_file(t / "src/3-grows.txt", grown); });
      auto r = qlb::engine::write_zip_on_threads(app, {(t / "src").string()}, zip.string(), c.level, c.password, threads);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->bytes, (17u << 20) + 12'345 + (18u << 20) + 1000 + 3000);
      std::string out;
      const std::string pw = c.password ? " -p" + *c.password : "";
      EXPECT_EQ(run_shell("7zz t" + pw + " " + shell_quote(zip), &out), 0) << out.substr(0, 2000);
      if (!c.password) {
        EXPECT_EQ(run_shell("unzip -tq " + shell_quote(zip), &out), 0) << out.substr(0, 2000);
      }
      views[k++] = zipfile_view(zip, c.password.value_or(""));
      const fs::path x = t / ("x" + std::to_string(threads));
      fs::remove_all(x);
      auto extracted = extract(zip, x, {}, true, c.password);
      ASSERT_TRUE(extracted.result) << extracted.result.error();
      EXPECT_EQ(tree_files(x / "src"), tree_files(t / "src"));
    }
    EXPECT_EQ(views[0], views[1]);
  }
}

// A source that can no longer be read when its turn comes (here a folder now stands at its
// path: it opens, and its first read fails) ends the run with the entry's text, and the file
// left behind holds the entries before it whole and that entry with what was read of it: none.
// Both for entries compressed whole (a small one and one large enough to be read by several
// threads) and for one gathered large enough to go in pieces.
TEST(WriteZipThreads, ASourceThatFailsToReadEndsTheRunAtItsEntry) {
  QLB_REQUIRE_TOOL("python3");
  TempDir t;
  write_file(t / "src/1.txt", "first");
  write_file(t / "src/2.bin", sample_data((17 << 20) + 1, 9));
  write_file(t / "src/4.txt", "fourth");
  for (std::size_t size : {std::size_t{5}, std::size_t{3 << 20}, std::size_t{(17 << 20) + 7}}) {
    for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, " << threads << " threads");
      fs::remove_all(t / "src/3.bin");
      write_file(t / "src/3.bin", sample_data(size, 3));
      const fs::path zip = t / ("f" + std::to_string(threads) + ".zip");
      auto app = std::make_shared<HookApp>([&] {
        fs::remove(t / "src/3.bin");
        fs::create_directory(t / "src/3.bin");
      });
      auto r = qlb::engine::write_zip_on_threads(
          app, as_strings({t / "src/1.txt", t / "src/2.bin", t / "src/3.bin", t / "src/4.txt"}), zip.string(), 6,
          std::nullopt, threads);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "'3.bin' 항목을 압축하지 못했습니다: Is a directory (os error 21)");
      expect_reports_end_before_third(app->events);
      EXPECT_EQ(zipfile_sizes(zip), "1.txt 5 5\n2.bin " + std::to_string((17 << 20) + 1) + " " + std::to_string((17 << 20) + 1) +
                         "\n3.bin 0 0\n");
    }
  }
}

// Small entries are compressed in runs, cut by the run's own limits and by the read-ahead
// budget where larger entries fill it (the budget grows with the threads, so each count cuts
// elsewhere): the archive is the same on one thread, two and eight, with a password too.
TEST(WriteZipThreads, RunsCutAnywhereMakeTheSameArchive) {
  QLB_REQUIRE_TOOL("python3");
  TempDir t;
  for (int i = 0; i < 300; ++i) {
    const std::size_t size = i % 75 == 40 ? (3u << 20) + i : static_cast<std::size_t>(i * 53 % 9000);
    write_file(t / "src" / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(1000 + i) + ".txt"),
               i % 7 == 3 ? random_bytes(size, i) : sample_data(size, i));
  }
  struct Case { int level; std::optional<std::string> password; };
  for (const Case& c : {Case{1, {}}, Case{6, std::string("PASSWORD")}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.password ? " with AES" : ""));
    std::vector<std::string> views;
    for (std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const fs::path zip = t / ("r" + std::to_string(threads) + ".zip");
      auto r = qlb::engine::write_zip_on_threads(nullptr, {(t / "src").string()}, zip.string(), c.level, c.password, threads);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->entries, 300u);
      views.push_back(zipfile_view(zip, c.password.value_or("")));
      const fs::path x = t / "x";
      fs::remove_all(x);
      auto extracted = extract(zip, x, {}, true, c.password);
      ASSERT_TRUE(extracted.result) << extracted.result.error();
      EXPECT_EQ(tree_files(x / "src"), tree_files(t / "src"));
    }
    EXPECT_EQ(views[0], views[1]);
    EXPECT_EQ(views[0], views[2]);
  }
}

// A source whose read fails in the middle of a run of small entries (/proc/self/mem is a
// regular file of length 0 whose first read fails) ends the operation at its own entry: the
// entries before it are whole, it has no data, and nothing after it is in the archive or was
// reported.
TEST(WriteZipThreads, ASourceFailingInsideARunEndsAtItsEntry) {
  QLB_REQUIRE_TOOL("python3");
  if (!fs::is_regular_file("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
  TempDir t;
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    write_file(t / "k" / ("f" + std::to_string(10 + i)), sample_data(i * 100, i));
    write_file(t / "n" / ("f" + std::to_string(10 + i)), sample_data(i * 100, i));
    expected += "k/f" + std::to_string(10 + i) + " " + std::to_string(i * 100) + " " + std::to_string(i * 100) + "\n";
  }
  expected += "mem 0 0\n";
  for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const fs::path zip = t / ("m" + std::to_string(threads) + ".zip");
    auto app = std::make_shared<HookApp>(nullptr);
    auto r = qlb::engine::write_zip_on_threads(app, {(t / "k").string(), "/proc/self/mem", (t / "n").string()},
                                               zip.string(), 6, std::nullopt, threads);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "'mem' 항목을 압축하지 못했습니다: Input/output error (os error 5)");
    ASSERT_FALSE(app->events.empty());
    EXPECT_LE(app->events.back().current, 20u);
    EXPECT_EQ(zipfile_sizes(zip), expected);
  }
}

// Data that does not compress goes into the Deflate stream as stored blocks, whole or piece by
// piece: an entry in pieces whose noise and text take turns each megabyte, a whole one of noise
// and a whole one whose noise comes first give the same archive on one thread and on many, at
// levels 1, 6 and 9; the peers accept it, it decodes to the files, the noise costs no more than
// the stored blocks' headers and the text still shrinks.
TEST(WriteZipThreads, NoiseAndTextTakingTurnsAreStoredAndCompressedInOneStream) {
  QLB_REQUIRE_TOOL("7zz");
  QLB_REQUIRE_TOOL("unzip");
  QLB_REQUIRE_TOOL("python3");
  TempDir t;
  std::string turns;
  for (unsigned i = 0; turns.size() < (17u << 20); ++i)
    turns += i % 2 == 0 ? random_bytes(1u << 20, i) : sample_data(1u << 20, i);
  write_file(t / "src/1-turns.bin", turns);
  write_file(t / "src/2-noise.bin", random_bytes(3u << 20, 40));
  write_file(t / "src/3-noise-head.bin", random_bytes(1u << 20, 41) + sample_data(1u << 20, 42));
  for (int level : {1, 6, 9}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    std::string views[2];
    int k = 0;
    for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const fs::path zip = t / ("n" + std::to_string(threads) + ".zip");
      auto r = qlb::engine::write_zip_on_threads(nullptr, {(t / "src").string()}, zip.string(), level, {}, threads);
      ASSERT_TRUE(r) << r.error();
      std::string out;
      EXPECT_EQ(run_shell("7zz t " + shell_quote(zip), &out), 0) << out.substr(0, 2000);
      EXPECT_EQ(run_shell("unzip -tq " + shell_quote(zip), &out), 0) << out.substr(0, 2000);
      views[k++] = zipfile_view(zip);
      const fs::path x = t / ("x" + std::to_string(threads));
      fs::remove_all(x);
      auto extracted = extract(zip, x, {}, true, {});
      ASSERT_TRUE(extracted.result) << extracted.result.error();
      EXPECT_EQ(tree_files(x / "src"), tree_files(t / "src"));
    }
    EXPECT_EQ(views[0], views[1]);
    // name CRC method compressed size, one line per entry
    std::istringstream lines(views[0]);
    std::string name;
    std::uint64_t crc = 0, method = 0, packed = 0, size = 0;
    while (lines >> name >> crc >> method >> packed >> size) {
      SCOPED_TRACE(name);
      EXPECT_EQ(method, 8u);
      if (name.ends_with("2-noise.bin")) {
        EXPECT_LE(packed, size + 5 * (size / 65535 + 1));
      } else {  // 8 MiB and 1 MiB of text
        EXPECT_LT(packed, size - (name.ends_with("1-turns.bin") ? 8u << 20 : 1u << 20) / 4);
      }
    }
  }
}

// Lengths are read for many files at once, yet the failure is the first in gathering order: a
// file of the first source whose whole path is too long to look up fails the gathering before
// the second source, which does not exist, and nothing is created.
TEST(WriteZipThreads, TheFirstFileWhoseLengthCannotBeReadEndsTheGathering) {
  TempDir t;
  for (int i = 0; i < 5000; ++i) write_file(t / "one" / ("f" + std::to_string(10000 + i)), "");
  const fs::path deep = deep_folders(t / "one", 20, std::string(250, 'f'));
  for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const fs::path zip = t / "g.zip";
    auto r = qlb::engine::write_zip_on_threads(nullptr, {(t / "one").string(), (t / "two").string()}, zip.string(), 1,
                                               std::nullopt, threads);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "파일 정보를 읽지 못했습니다 (" + (deep / std::string(250, 'f')).string() +
                             "): File name too long (os error 36)");
    EXPECT_FALSE(fs::exists(zip));
  }
}
