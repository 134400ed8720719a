// ZIP extraction with entries decoded ahead on worker threads while one writer creates the
// files in order: the files, the progress offers, the failure texts and what stays on disk
// are the same with one thread as with many, and a write that fails part-way (a full disk)
// gives the same text and leaves the same bytes as before.
#include <csignal>
#include <map>
#include <sys/resource.h>

#include "extract_zip_threads.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/zip/zip.hpp"
#include "test_support.hpp"

using namespace qlb::test;

namespace {

void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
               qlb::zip::Method method = qlb::zip::Method::Deflate) {
  auto out = qlb::zip::create_file_output(path.string());
  ASSERT_TRUE(out);
  qlb::zip::Writer w(std::move(*out));
  for (const auto& [name, data] : entries) {
    qlb::zip::WriteOptions o;
    o.method = method;
    o.unix_time = 1700000000;
    ASSERT_TRUE(w.start_file(name, o));
    ASSERT_TRUE(w.write(std::as_bytes(std::span(data.data(), data.size()))));
  }
  auto done = w.finish();
  ASSERT_TRUE(done);
  ASSERT_TRUE((*done)->flush());
}

struct Outcome {
  std::string outcome;  // the error text, or the counts
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> offers;  // as JSON
};

Outcome run_on(std::size_t threads, const fs::path& zip, const fs::path& out, std::optional<std::string> password) {
  qlb::engine::ExtractionRequest request{nullptr, zip.string(), out.string(), {}, true, std::move(password)};
  Outcome run;
  std::vector<qlb::engine::ProgressEvent> offers;
  auto r = qlb::engine::extract_zip_on_threads(request, threads, &offers);
  for (const auto& o : offers) run.offers.push_back(qlb::engine::to_json(o));
  run.outcome = r ? qlb::format("{} {} {}", r->extracted, r->skipped, r->bytes) : r.error();
  run.files = tree_files(out);
  return run;
}

// Builds the archives with Python's zipfile, Info-ZIP zip and 7zz, then damages some of them
// in the middle: a stored entry's data (CRC-32), a deflated entry's stream, an AES entry's
// ciphertext (authentication code).
const char* kMakeArchives = R"PY(
import os, random, subprocess, sys, zipfile
root = sys.argv[1]
rng = random.Random(5)
words = [b"archive ", b"entry ", b"folder ", b"data\n", b"0123456789 "]
def text(n):
    out = bytearray()
    while len(out) < n: out += rng.choice(words)
    return bytes(out[:n])
src = os.path.join(root, "src")
for i in range(120):
    d = os.path.join(src, "d%d" % (i % 7))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%03d.txt" % i), "wb") as f: f.write(text(rng.randint(0, 30000)))
with open(os.path.join(src, "noise.bin"), "wb") as f: f.write(rng.randbytes(300000))
with open(os.path.join(src, "big.txt"), "wb") as f: f.write((text(1 << 16) * 272)[:17 << 20])  # streamed by the writer
os.symlink("d0/f000.txt", os.path.join(src, "link"))
def zip_of(name, *args):
    subprocess.run(["zip", "-q", "-r", "-y", *args, os.path.join(root, name), "."], cwd=src, check=True)
zip_of("infozip.zip")
zip_of("infozip-stored.zip", "-0")
subprocess.run(["7zz", "a", "-bd", "-bso0", "-tzip", "-mem=AES256", "-pPASSWORD", os.path.join(root, "aes.zip"), "."],
               cwd=src, check=True)
subprocess.run(["7zz", "a", "-bd", "-bso0", "-tzip", "-mx=0", "-mem=AES256", "-pPASSWORD", os.path.join(root, "aes-stored.zip"),
                "d3", "d4"], cwd=src, check=True)
with zipfile.ZipFile(os.path.join(root, "python.zip"), "w") as z:
    for i in range(150):
        method = zipfile.ZIP_STORED if i % 3 == 0 else zipfile.ZIP_DEFLATED
        z.writestr("p/e%03d.txt" % i, text(rng.randint(0, 40000)), compress_type=method)
def damage(name, member, out, at=40):
    data = bytearray(open(os.path.join(root, name), "rb").read())
    with zipfile.ZipFile(os.path.join(root, name)) as z:
        info = z.getinfo(member)
    header = info.header_offset
    start = header + 30 + int.from_bytes(data[header + 26:header + 28], "little") + int.from_bytes(data[header + 28:header + 30], "little")
    data[start + min(at, info.compress_size - 1)] ^= 0x55
    open(os.path.join(root, out), "wb").write(data)
damage("python.zip", "p/e075.txt", "python-bad-deflate.zip")
damage("python.zip", "p/e072.txt", "python-bad-stored.zip")
damage("aes.zip", "d3/f059.txt", "aes-bad.zip", 30)
damage("aes-stored.zip", "d3/f059.txt", "aes-stored-bad.zip", 30)
)PY";

}  // namespace

// Each archive extracted with one thread (the writer reads every entry itself) and with eight
// (entries read ahead): the same outcome, the same files and the same offers in the same order.
TEST(ZipExtractAhead, OneThreadAndAllThreadsGiveTheSameFilesAndOffers) {
  QLB_REQUIRE_TOOL("zip");
  QLB_REQUIRE_TOOL("7zz");
  QLB_REQUIRE_TOOL("python3");
  TempDir t;
  std::string out;
  ASSERT_EQ(run_shell("python3 -c " + shell_quote(kMakeArchives) + " " + shell_quote(t.path().string()), &out), 0) << out;
  struct Case {
    const char* archive;
    std::optional<std::string> password;
    const char* outcome_starts;  // what the outcome begins with
  };
  const Case cases[] = {
      {"infozip.zip", std::nullopt, "122 1 "},
      {"infozip-stored.zip", std::nullopt, "122 1 "},
      {"aes.zip", "PASSWORD", "123 0 "},  // 7zz stores what the link points to
      {"aes.zip", std::nullopt, "'big.txt' 항목은 암호가 필요합니다."},
      {"aes-stored.zip", "PASSWORD", "34 0 "},
      {"aes-stored.zip", "wrong", "'d3/f003.txt' 항목의 암호를 확인하지 못했습니다: "},
      {"aes-bad.zip", "PASSWORD", "'d3/f059.txt' 항목을 풀지 못했습니다: invalid deflate data"},
      {"aes-stored-bad.zip", "PASSWORD", "'d3/f059.txt' 항목을 풀지 못했습니다: authentication code mismatch"},
      {"python.zip", "ignored", "150 0 "},
      {"python-bad-deflate.zip", std::nullopt, "'p/e075.txt' 항목을 풀지 못했습니다: invalid checksum"},
      {"python-bad-stored.zip", std::nullopt, "'p/e072.txt' 항목을 풀지 못했습니다: invalid checksum"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.archive << (c.password ? " with " + *c.password : std::string()));
    const fs::path zip = t / c.archive;
    const Outcome one = run_on(1, zip, t / ("one" + std::to_string(k)), c.password);
    const Outcome all = run_on(8, zip, t / ("all" + std::to_string(k)), c.password);
    ++k;
    EXPECT_TRUE(one.outcome.starts_with(c.outcome_starts)) << one.outcome;
    EXPECT_EQ(all.outcome, one.outcome);
    EXPECT_EQ(all.files.size(), one.files.size());
    EXPECT_TRUE(all.files == one.files);
    EXPECT_FALSE(one.offers.empty() && one.files.size() > 1);
    EXPECT_EQ(all.offers, one.offers);
  }
}

// The data goes to the file in blocks of 8,192 bytes: a write that fails inside the blocks is
// an extraction error, one that fails in the last short piece is a save error; either way the
// file keeps what fitted and the entries before it stay.
TEST(ZipExtractAhead, AWriteThatFailsPartWay) {
  TempDir t;
  const std::string big = sample_data(100000, 3);  // 12 whole blocks (98,304 bytes) and 1,696 more
  write_zip(t / "a.zip", {{"small.txt", "first"}, {"big.txt", big}, {"after.txt", "never"}});
  struct Case {
    rlim_t limit;
    const char* text;
  };
  const Case cases[] = {
      {50000, "'big.txt' 항목을 풀지 못했습니다: File too large (os error 27)"},
      {98304, "'big.txt' 항목을 저장하지 못했습니다: File too large (os error 27)"},
      {99000, "'big.txt' 항목을 저장하지 못했습니다: File too large (os error 27)"},
      {98000, "'big.txt' 항목을 풀지 못했습니다: File too large (os error 27)"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit);
    const fs::path out = t / ("o" + std::to_string(k++));
    Extraction x;
    {
      FileSizeLimit limit(c.limit);
      x = extract(t / "a.zip", out);
    }
    EXPECT_EQ(error_of(x), c.text);
    EXPECT_EQ(read_file(out / "small.txt"), "first");
    EXPECT_EQ(read_file(out / "big.txt"), big.substr(0, c.limit));
    EXPECT_FALSE(fs::exists(out / "after.txt"));
    ASSERT_EQ(x.events.size(), 1u);
    EXPECT_EQ(x.events[0].name, "small.txt");
  }
}

// A stored entry whose check fails at its end, written into a file that fills up: a write failing
// inside the whole blocks is what the text names, one failing in the last short piece gives way to
// the failed check. Streamed by the writer (one thread) or decoded ahead (eight), the same.
TEST(ZipExtractAhead, AWriteThatFailsInAnEntryThatFailsItsCheck) {
  TempDir t;
  std::string data = sample_data(100000, 4);
  write_zip(t / "a.zip", {{"big.txt", data}}, qlb::zip::Method::Stored);
  std::string archive = read_file(t / "a.zip");
  const std::size_t at = archive.find(data) + 99990;
  archive[at] = static_cast<char>(archive[at] ^ 0x55);
  data[99990] = static_cast<char>(data[99990] ^ 0x55);
  write_file(t / "a.zip", archive);
  struct Case {
    rlim_t limit;
    const char* text;
  };
  const Case cases[] = {
      {50000, "'big.txt' 항목을 풀지 못했습니다: File too large (os error 27)"},
      {99000, "'big.txt' 항목을 풀지 못했습니다: invalid checksum (CRC-32 mismatch)"},
      {RLIM_INFINITY, "'big.txt' 항목을 풀지 못했습니다: invalid checksum (CRC-32 mismatch)"},
  };
  int k = 0;
  for (const Case& c : cases) {
    for (std::size_t threads : {1u, 8u}) {
      SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", threads " << threads);
      const fs::path out = t / ("o" + std::to_string(k++));
      qlb::engine::ExtractionRequest request{nullptr, (t / "a.zip").string(), out.string(), {}, true, std::nullopt};
      std::expected<qlb::engine::ExtractResult, std::string> r;
      {
        FileSizeLimit limit(c.limit);
        r = qlb::engine::extract_zip_on_threads(request, threads);
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.text);
      EXPECT_EQ(read_file(out / "big.txt"), data.substr(0, std::min<std::size_t>(c.limit, data.size())));
    }
  }
}

// Finished files are closed off the writer's thread in batches: when the extraction returns,
// after all of its files or after a failed write, every one of them is closed.
TEST(ZipExtractAhead, EveryFileIsClosedWhenTheExtractionReturns) {
  TempDir t;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 300; ++i) entries.emplace_back(qlb::format("d/f{}.txt", i), sample_data(i * 7 % 500, i));
  entries.emplace_back("last.txt", sample_data(100000, 9));
  write_zip(t / "a.zip", entries);
  auto open_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  struct Case {
    rlim_t limit;
    const char* outcome;
  };
  const Case cases[] = {
      {RLIM_INFINITY, "301 0 "},
      {50000, "'last.txt' 항목을 풀지 못했습니다: File too large (os error 27)"},
  };
  int k = 0;
  for (const Case& c : cases) {
    for (std::size_t threads : {1u, 8u}) {
      SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", threads " << threads);
      const auto before = open_descriptors();
      Outcome run;
      {
        FileSizeLimit limit(c.limit);
        run = run_on(threads, t / "a.zip", t / ("o" + std::to_string(k++)), std::nullopt);
      }
      EXPECT_EQ(open_descriptors(), before);
      EXPECT_TRUE(run.outcome.starts_with(c.outcome)) << run.outcome;
      const std::map<std::string, std::string> files(run.files.begin(), run.files.end());
      ASSERT_EQ(files.size(), 301u);
      for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(files.at(entries[i].first), entries[i].second) << entries[i].first;
    }
  }
}
