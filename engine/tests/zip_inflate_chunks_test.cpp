// A large Deflate entry inflated on several threads: our own pieced entry, one from 7zz
// (no sync points), one whose stored data holds 00 00 FF FF, and damaged and cut copies of
// ours give the same outcome, the same files and the same bytes left after a failure with
// eight threads as with one (where zlib reads the entry from its start), also when the disk
// fills up part-way.
#include "extract_zip_threads.hpp"
#include "inflate_chunks.hpp"
#include "quillbark/common/format.hpp"
#include "test_support.hpp"
#include "write_zip_threads.hpp"

using namespace qlb::test;

namespace {

// 40 MiB: text in 6 MiB stretches and 2 MiB of noise between them, the noise holding the
// sync mark 00 00 FF FF here and there (stored as it is, it looks like a place to start).
const char* kMakeSource = R"PY(
import os, random, sys
root = sys.argv[1]
rng = random.Random(18)
words = [b"archive ", b"entry ", b"folder ", b"data\n", b"zip ", b"0123456789 ", b"quill "]
pool = bytearray()
while len(pool) < (8 << 20):
    pool += b"".join(rng.choice(words) for _ in range(5000))
os.makedirs(os.path.join(root, "src"), exist_ok=True)
with open(os.path.join(root, "src", "big.bin"), "wb") as f:
    for _ in range(5):
        at = rng.randrange(0, len(pool) - (6 << 20))
        f.write(pool[at:at + (6 << 20)])
        noise = bytearray(rng.randbytes(2 << 20))
        for k in range(1, 8):
            noise[k * 250000:k * 250000 + 4] = b"\x00\x00\xff\xff"
        f.write(noise)
)PY";

// From our archive: 7zz's, damaged copies (64 bytes garbled in a text stretch until zlib
// refuses the stream, a byte flipped in the noise or just after a sync mark in the middle) and
// one cut short (both sizes say the data ends early).
const char* kMakeVariants = R"PY(
import os, subprocess, sys, zipfile, zlib
root = sys.argv[1]
subprocess.run(["7zz", "a", "-bd", "-bso0", "-tzip", "-mx=1", os.path.join(root, "7zz.zip"), "big.bin"],
               cwd=os.path.join(root, "src"), check=True)
data = bytes(open(os.path.join(root, "ours.zip"), "rb").read())
info = zipfile.ZipFile(os.path.join(root, "ours.zip")).getinfo("big.bin")
h = info.header_offset
start = h + 30 + int.from_bytes(data[h + 26:h + 28], "little") + int.from_bytes(data[h + 28:h + 30], "little")
size = info.compress_size
marks = data.count(b"\x00\x00\xff\xff", start, start + size)
print(marks)
def variant(name, change):
    d = bytearray(data)
    change(d)
    open(os.path.join(root, name), "wb").write(d)
def flip(at):
    def f(d): d[start + at] ^= 0x24
    return f
# Where the data of a given output offset lies: text stretches for errors in Huffman-coded
# blocks, noise for a stored block that only the CRC-32 catches.
def at_output(target):
    z, got = zlib.decompressobj(-15), 0
    for at in range(0, size, 512):
        got += len(z.decompress(data[start + at:start + at + 512]))
        if got > target: return at
def breaks(at):
    d = bytearray(data[start:start + size])
    d[at:at + 64] = b"\xff" * 64
    try:
        zlib.decompressobj(-15).decompress(bytes(d))
        return None
    except zlib.error:
        return d
def garble(at):
    while breaks(at) is None: at += 997
    def f(d): d[start + at:start + at + 64] = b"\xff" * 64
    return f
for name, target in (("text2", 2 * (8 << 20) + (3 << 20)), ("text3", 3 * (8 << 20) + 12345),
                     ("text4", 4 * (8 << 20) + (5 << 20))):
    variant("garbled-%s.zip" % name, garble(at_output(target)))
variant("flip-noise.zip", flip(at_output(1 * (8 << 20) + (7 << 20))))
mid = data.index(b"\x00\x00\xff\xff", start + size // 2) - start + 4
variant("flip-after-mark.zip", flip(mid + 2))
def cut(d):
    new = (size * 6 // 10).to_bytes(4, "little")
    d[h + 18:h + 22] = new
    cd = data.rindex(b"PK\x01\x02")
    d[cd + 20:cd + 24] = new
variant("cut.zip", cut)
)PY";

struct Outcome {
  std::string outcome;
  std::vector<std::pair<std::string, std::string>> files;
};

Outcome run_on(std::size_t threads, const fs::path& zip, const fs::path& out) {
  qlb::engine::ExtractionRequest request{nullptr, zip.string(), out.string(), {}, true, std::nullopt};
  auto r = qlb::engine::extract_zip_on_threads(request, threads);
  Outcome run;
  run.outcome = r ? qlb::format("{} {} {}", r->extracted, r->skipped, r->bytes) : r.error();
  run.files = tree_files(out);
  return run;
}

}  // namespace

TEST(ZipInflateChunks, EightThreadsGiveWhatOneGives) {
  QLB_REQUIRE_TOOL("7zz");
  QLB_REQUIRE_TOOL("python3");
  TempDir t;
  std::string out;
  ASSERT_EQ(run_shell("python3 -c " + shell_quote(kMakeSource) + " " + shell_quote(t.path().string()), &out), 0) << out;
  auto made = qlb::engine::write_zip_on_threads(nullptr, {(t / "src" / "big.bin").string()}, (t / "ours.zip").string(),
                                                6, std::nullopt, 8);
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(run_shell("python3 -c " + shell_quote(kMakeVariants) + " " + shell_quote(t.path().string()), &out), 0) << out;
  // One mark per 1 MiB piece, and the ones in the noise.
  EXPECT_GT(std::stoi(out), 40 + 20);
  const std::string source = read_file(t / "src" / "big.bin");

  struct Case {
    const char* archive;
    const char* outcome_starts;
    bool chunked;  // the threads decode most of it
  };
  const std::string ok = qlb::format("1 0 {}", source.size());
  const Case cases[] = {
      {"ours.zip", ok.c_str(), true},
      {"7zz.zip", ok.c_str(), false},
      {"garbled-text2.zip", "'big.bin' 항목을 풀지 못했습니다: invalid deflate data", false},
      {"garbled-text3.zip", "'big.bin' 항목을 풀지 못했습니다: invalid deflate data", false},
      {"garbled-text4.zip", "'big.bin' 항목을 풀지 못했습니다: invalid deflate data", false},
      {"flip-noise.zip", "'big.bin' 항목을 풀지 못했습니다: invalid checksum", false},
      {"flip-after-mark.zip", "'big.bin' 항목을 풀지 못했습니다: ", false},
      {"cut.zip", "'big.bin' 항목을 풀지 못했습니다: ", false},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::uint64_t before = qlb::engine::bytes_taken_from_chunks();
    const Outcome all = run_on(8, t / c.archive, t / ("all" + std::to_string(k)));
    const std::uint64_t chunked = qlb::engine::bytes_taken_from_chunks() - before;
    const Outcome one = run_on(1, t / c.archive, t / ("one" + std::to_string(k)));
    ++k;
    EXPECT_TRUE(one.outcome.starts_with(c.outcome_starts)) << one.outcome;
    EXPECT_EQ(all.outcome, one.outcome);
    ASSERT_EQ(all.files.size(), 1u);
    ASSERT_EQ(one.files.size(), 1u);
    EXPECT_EQ(all.files[0].second.size(), one.files[0].second.size());
    EXPECT_TRUE(all.files[0].second == one.files[0].second);
    if (c.chunked) {
      EXPECT_TRUE(one.files[0].second == source);
      EXPECT_GT(chunked, source.size() * 9 / 10);
    }
  }
  // A disk that fills up part-way: the same text, and the file keeps what fitted.
  for (rlim_t limit : {rlim_t{5000000}, rlim_t{31457280}}) {
    SCOPED_TRACE(limit);
    Outcome all, one;
    {
      FileSizeLimit l(limit);
      all = run_on(8, t / "ours.zip", t / ("full-all" + std::to_string(limit)));
      one = run_on(1, t / "ours.zip", t / ("full-one" + std::to_string(limit)));
    }
    EXPECT_EQ(one.outcome, "'big.bin' 항목을 풀지 못했습니다: File too large (os error 27)");
    EXPECT_EQ(all.outcome, one.outcome);
    EXPECT_TRUE(all.files == one.files);
    EXPECT_EQ(one.files.at(0).second.size(), limit);
  }
  // Damage in the middle leaves a part the threads wrote before the reader took over, and
  // the reader stops where the reader from the start stops (not on a chunk's edge).
  const std::size_t left = read_file(t / "one2" / "big.bin").size();
  EXPECT_GT(left, source.size() / 5);
  EXPECT_NE(left % 8192, 0u);
}
