// Data that does not compress goes into the Deflate stream as stored blocks, whole or piece by
// piece; the archives stay what the peers read, and data that compresses still does.
#include <gtest/gtest.h>

#include <random>

#include "quillbark/zip/deflate_pieces.hpp"
#include "quillbark/zip/deflate_whole.hpp"
#include "test_support.hpp"

namespace qlb::zip::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 1u << 20;  // the size the engine cuts entries into

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string text(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"archive ", "entry ", "deflate ", "\xec\x95\x95\xec\xb6\x95 ", "folder\n", "0123 "};
  std::string s;
  while (s.size() < n) s += words[rng() % 6];
  s.resize(n);
  return s;
}

// Noise and text taking turns every `stretch` bytes; each text stretch opens with the last 16 KiB
// of the noise before it, so a compressed piece reaches back into the stored piece before it.
std::string alternating(std::size_t n, std::size_t stretch) {
  std::string s;
  for (unsigned i = 0; s.size() < n; ++i) {
    if (i % 2 == 0) {
      s += noise(stretch, i);
    } else {
      const std::string tail = s.substr(s.size() - 16 * 1024);
      s += tail + text(stretch - tail.size(), i);
    }
  }
  s.resize(n);
  return s;
}

struct Kind {
  const char* name;
  std::string data;
  double most;  // compressed / original at most, at every level
};

std::vector<Kind> kinds(std::size_t size, std::size_t stretch) {
  const std::size_t half = size / 2;
  return {
      {"random", noise(size, 1), 1.001},
      {"text", text(size, 2), 0.5},
      {"random-head", noise(half, 3) + text(size - half, 4), 0.75},
      {"text-head", text(half, 5) + noise(size - half, 6), 0.75},
      {"alternating", alternating(size, stretch), 0.85},
      {"tiny", text(100, 7), 1.1},
      {"empty", "", 1.0},
  };
}

// Stored blocks take five bytes per 65,535 of each piece, plus five for the empty block that
// ends each piece, and a stream in pieces two more for its end.
std::uint64_t stored_size(std::size_t n, std::size_t piece) {
  std::uint64_t total = 2;
  for (std::size_t at = 0; at < n || at == 0; at += piece) {
    const std::size_t m = std::min(piece, n - at);
    total += m + 5 * ((m + 65534) / 65535 + 1);
  }
  return total;
}

// Raw Deflate of `data` as the engine hands it to the writer: cut in pieces, each primed with
// the window before it. Every piece, stored or compressed, ends with a sync point (an empty
// stored block), where a reader may start on its own.
void write_pieces(Writer& w, std::string_view data, int level) {
  std::size_t at = 0;
  do {
    const std::string_view in = data.substr(at, kPiece);
    const std::string_view before = data.substr(0, at);
    ByteBuffer out;
    std::uint32_t crc = 0;
    ASSERT_TRUE(deflate_piece(level, bytes_of(before.substr(before.size() - std::min(before.size(), kDeflateWindow))),
                              bytes_of(in), out, crc));
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(std::vector<std::byte>(out.end() - 4, out.end()),
              (std::vector<std::byte>{std::byte{0}, std::byte{0}, std::byte{0xFF}, std::byte{0xFF}}));
    ASSERT_TRUE(w.write_deflated_piece(out, crc, in.size()));
    at += in.size();
  } while (at < data.size());
}

// Every kind, whole (compressed ahead, and by the writer's own encoder) and in pieces, at levels
// 1, 6 and 9, in one archive: the peers accept it, each entry reads back, noise costs no more
// than the stored blocks' headers, and the rest compresses; an entry's bytes do not depend on
// whether it was compressed ahead or by the writer.
TEST(IncompressibleData, StoredInsideTheStreamWholeAndInPieces) {
  TempDir scratch;
  const fs::path p = scratch / "kinds.zip";
  struct Written {
    std::string name;
    const Kind* kind;
    std::size_t size;
    std::size_t piece;
  };
  std::vector<Written> written;
  const std::vector<Kind> whole = kinds(1u << 20, 128 * 1024), pieced = kinds(3 * kPiece + 12'345, kPiece);
  {
    auto out = create_file_output(p.string());
    ASSERT_TRUE(out);
    Writer w(std::move(*out));
    for (int level : {1, 6, 9}) {
      WriteOptions o;
      o.level = level;
      for (const Kind& k : whole) {
        const std::string name = std::string(k.name) + "-" + std::to_string(level);
        ASSERT_TRUE(w.start_file(name + "-ahead", o));
        ByteBuffer deflated;
        std::uint32_t crc = 0;
        ASSERT_TRUE(deflate_whole(level, bytes_of(k.data), deflated, crc));
        ASSERT_TRUE(w.write_deflated(deflated, crc, k.data.size()));
        ASSERT_TRUE(w.start_file(name + "-writer", o));
        ASSERT_TRUE(w.write(bytes_of(k.data)));
        written.push_back({name + "-ahead", &k, k.data.size(), SIZE_MAX});
        written.push_back({name + "-writer", &k, k.data.size(), SIZE_MAX});
      }
      for (const Kind& k : pieced) {
        const std::string name = std::string(k.name) + "-" + std::to_string(level) + "-pieces";
        ASSERT_TRUE(w.start_file(name, o));
        ASSERT_NO_FATAL_FAILURE(write_pieces(w, k.data, level));
        written.push_back({name, &k, k.data.size(), kPiece});
      }
    }
    auto done = w.finish();
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE((*done)->flush());
  }
  auto zip = open_archive(p);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    const Written& e = written[i];
    SCOPED_TRACE(e.name);
    auto entry = zip->entry(i);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->raw_name, e.name);
    EXPECT_EQ(entry->method, 8);
    EXPECT_TRUE(read_entry(*zip, i).value_or("?") == e.kind->data);
    EXPECT_LE(entry->compressed_size, stored_size(e.size, e.piece));
    EXPECT_LE(static_cast<double>(entry->compressed_size), e.kind->most * static_cast<double>(e.size) + 8);
    if (e.name.ends_with("-writer")) {
      EXPECT_EQ(entry->compressed_size, zip->entry(i - 1)->compressed_size);
    }
  }
  std::string log;
  if (have_tool("7zz")) {
    EXPECT_EQ(run_shell("7zz t " + shell_quote(p), &log), 0) << log;
  }
  if (have_tool("unzip")) {
    EXPECT_EQ(run_shell("unzip -tq " + shell_quote(p), &log), 0) << log;
  }
  if (have_tool("python3")) {
    const std::string script =
        "import sys, zipfile\n"
        "assert zipfile.ZipFile(sys.argv[1]).testzip() is None\n";
    EXPECT_EQ(run_shell("python3 -c " + shell_quote(script) + " " + shell_quote(p), &log), 0) << log;
  }
}

}  // namespace
}  // namespace qlb::zip::test
