#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "quillbark/streams/single_stream.hpp"

namespace qlb::streams {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qlb-streams-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
bool have_tool(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }
bool run(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// Decodes `compressed` handing out the source in pieces of `piece` bytes and reading
// decoded data into `out_size`-byte buffers; gives the decoded bytes or the error text.
std::expected<std::string, std::string> decode(StreamKind kind, const std::string& compressed,
                                               std::size_t piece = 8192, std::size_t out_size = 8192) {
  std::size_t offset = 0;
  DecodedReader reader(kind, [&](std::span<std::byte> out) -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min({out.size(), piece, compressed.size() - offset});
    std::memcpy(out.data(), compressed.data() + offset, n);
    offset += n;
    return n;
  });
  std::string decoded;
  std::vector<std::byte> buffer(out_size);
  for (;;) {
    auto got = reader.read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return decoded;
    decoded.append(reinterpret_cast<const char*>(buffer.data()), *got);
    if (decoded.size() > (64u << 20)) return std::unexpected(std::string("runaway output"));
  }
}

std::string sample_text(std::size_t n) {
  std::mt19937 rng(11);
  std::string s;
  while (s.size() < n) {
    s += "line " + std::to_string(rng() % 1000) + " of the notes\n";
    for (int i = 0; i < 8; ++i) s += static_cast<char>(rng());
  }
  s.resize(n);
  return s;
}

std::string with_lzma_size(std::string lzma, std::uint64_t size) {
  for (int i = 0; i < 8; ++i) lzma[5 + i] = static_cast<char>(size >> (8 * i));
  return lzma;
}

struct Tool {
  const char* name;      // program that must exist
  StreamKind kind;
  const char* command;   // {in} is compressed to {out}
};

const std::vector<Tool> kTools = {
    {"lz4", StreamKind::Lz4Frame, "lz4 -q -f {in} {out}"},
    {"lz4", StreamKind::Lz4Frame, "lz4 -q -f -BX -B4 {in} {out}"},        // block checksums, 64 KiB blocks
    {"lz4", StreamKind::Lz4Frame, "lz4 -q -f --no-frame-crc {in} {out}"},
    {"brotli", StreamKind::Brotli, "brotli -f -o {out} {in}"},
    {"brotli", StreamKind::Brotli, "brotli -f -q 11 -w 24 -o {out} {in}"},
    {"xz", StreamKind::Lzma, "xz --format=lzma -c {in} > {out}"},       // size unknown, end marker
    {"lz4", StreamKind::Lz4Frame, "lz4 -q -f -l {in} {out}"},             // the legacy frame
};

std::string make(const Tool& tool, const TempDir& dir, const std::string& content) {
  write_file(dir / "input", content);
  fs::remove(dir / "output");
  std::string command = tool.command;
  command.replace(command.find("{in}"), 4, (dir / "input").string());
  command.replace(command.find("{out}"), 5, (dir / "output").string());
  EXPECT_TRUE(run(command)) << command;
  return read_file(dir / "output");
}

TEST(SingleStream, StreamsMadeByTheRealToolsDecode) {
  TempDir dir;
  const std::vector<std::string> contents = {"", "notes\n", sample_text(300000)};
  int made = 0;
  for (const auto& tool : kTools) {
    if (!have_tool(tool.name)) continue;
    for (const auto& content : contents) {
      SCOPED_TRACE(std::string(tool.command) + " of " + std::to_string(content.size()) + " bytes");
      const std::string compressed = make(tool, dir, content);
      ASSERT_FALSE(compressed.empty());
      EXPECT_EQ(decode(tool.kind, compressed), content);
      // Odd piece sizes on both sides move every boundary.
      EXPECT_EQ(decode(tool.kind, compressed, 7, 1000), content);
      if (tool.kind == StreamKind::Lzma) {
        // The same stream with its size in the header (xz writes "unknown" and an end marker).
        EXPECT_EQ(decode(tool.kind, with_lzma_size(compressed, content.size())), content);
      }
      ++made;
    }
  }
  if (made == 0) GTEST_SKIP() << "lz4, brotli, xz and 7zz are missing (scripts/setup installs them)";
}

TEST(SingleStream, ConcatenatedLz4FramesAreOneStream) {
  if (!have_tool("lz4")) GTEST_SKIP() << "lz4 is not installed";
  TempDir dir;
  const std::string first = make(kTools[0], dir, "first part\n");
  const std::string second = make(kTools[0], dir, "second part\n");
  EXPECT_EQ(decode(StreamKind::Lz4Frame, first + second), "first part\nsecond part\n");
  // Legacy frames end where another frame's magic number stands for a block size.
  const std::string legacy = make(kTools[6], dir, "legacy part\n");
  EXPECT_EQ(decode(StreamKind::Lz4Frame, legacy + first + legacy + legacy, 3, 5),
            "legacy part\nfirst part\nlegacy part\nlegacy part\n");
}

TEST(SingleStream, DamagedLegacyLz4FramesEndWithAText) {
  if (!have_tool("lz4")) GTEST_SKIP() << "lz4 is not installed";
  TempDir dir;
  const std::string content = sample_text(300000);
  const std::string legacy = make(kTools[6], dir, content);
  std::string huge_block = legacy;
  for (int i = 0; i < 4; ++i) huge_block[4 + i] = '\x7F';
  std::string flipped = legacy;
  flipped[legacy.size() / 2] ^= 0x10;
  struct Case { const char* what; std::string bytes; std::string error; };
  const Case cases[] = {
      {"cut inside a block", legacy.substr(0, legacy.size() / 2), "truncated LZ4 frame"},
      {"cut inside a block size", legacy.substr(0, 6), "truncated LZ4 frame"},
      {"block larger than any block", huge_block, "corrupt LZ4 legacy frame (a block size of 2139062143)"},
  };
  for (const auto& c : cases) {
    auto result = decode(StreamKind::Lz4Frame, c.bytes);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // Without checksums a flip may decode to other bytes; it must never crash or overrun.
  auto damaged = decode(StreamKind::Lz4Frame, flipped, 777, 333);
  if (damaged) {
    EXPECT_LE(damaged->size(), content.size() + (8u << 20));
  }
}

TEST(SingleStream, DamagedStreamsGiveTheDecodersTexts) {
  if (!have_tool("lz4") || !have_tool("brotli") || !have_tool("xz")) GTEST_SKIP() << "lz4, brotli or xz is missing";
  TempDir dir;
  const std::string content = sample_text(200000);
  const std::string lz4 = make(kTools[0], dir, content);
  const std::string br = make(kTools[3], dir, content);
  const std::string lzma = make(kTools[5], dir, content);

  std::string bad_checksum = lz4;
  bad_checksum[bad_checksum.size() - 2] ^= 0x10;  // inside the content checksum
  std::string br_flipped = br;
  br_flipped[0] ^= static_cast<char>(0xFF);  // brotli has no checksum: only a flip in its structure must show
  std::string lzma_flipped = lzma;
  lzma_flipped[lzma.size() / 2] ^= 0x5A;

  struct Case {
    const char* what;
    StreamKind kind;
    std::string bytes;
    std::string error;  // exact text, or a prefix ending in '('
  };
  const std::vector<Case> cases = {
      {"lz4 content checksum", StreamKind::Lz4Frame, bad_checksum, "corrupt LZ4 frame (contentChecksum_invalid)"},
      {"lz4 cut in half", StreamKind::Lz4Frame, lz4.substr(0, lz4.size() / 2), "truncated LZ4 frame"},
      {"lz4 cut before the end mark", StreamKind::Lz4Frame, lz4.substr(0, lz4.size() - 5), "truncated LZ4 frame"},
      {"lz4 header only", StreamKind::Lz4Frame, lz4.substr(0, 3), "truncated LZ4 frame"},
      {"lz4 empty file", StreamKind::Lz4Frame, "", "no LZ4 frame in the file"},
      {"lz4 not a frame", StreamKind::Lz4Frame, "plain text here", "corrupt LZ4 frame (frameType_unknown)"},
      {"lz4 trailing bytes", StreamKind::Lz4Frame, lz4 + "junk after the frame", "corrupt LZ4 frame (frameType_unknown)"},
      {"brotli cut", StreamKind::Brotli, br.substr(0, br.size() / 2), "truncated Brotli stream"},
      {"brotli empty file", StreamKind::Brotli, "", "truncated Brotli stream"},
      {"brotli flipped", StreamKind::Brotli, br_flipped, "corrupt Brotli stream ("},
      {"brotli not a stream", StreamKind::Brotli, std::string(8, '\xFF'), "corrupt Brotli stream ("},
      {"lzma cut", StreamKind::Lzma, lzma.substr(0, lzma.size() / 2), "unexpected end of input"},
      {"lzma header only", StreamKind::Lzma, lzma.substr(0, 13), "unexpected end of input"},
      {"lzma empty file", StreamKind::Lzma, "", "unexpected end of input"},
      {"lzma flipped", StreamKind::Lzma, lzma_flipped, "compressed data is corrupt"},
      {"lzma size past the data", StreamKind::Lzma, with_lzma_size(lzma, content.size() + 1), "compressed data is corrupt"},
      {"lzma bad properties", StreamKind::Lzma, std::string(1, '\xFF') + lzma.substr(1), "file format not recognized"},
  };
  for (const auto& c : cases) {
    auto result = decode(c.kind, c.bytes);
    ASSERT_FALSE(result) << c.what;
    if (c.error.ends_with('('))
      EXPECT_TRUE(result.error().starts_with(c.error)) << c.what << ": " << result.error();
    else
      EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST(SingleStream, SourceFailuresPassThrough) {
  DecodedReader reader(StreamKind::Brotli, [](std::span<std::byte>) -> std::expected<std::size_t, std::string> {
    return std::unexpected(std::string("Input/output error (os error 5)"));
  });
  std::vector<std::byte> buffer(64);
  EXPECT_EQ(reader.read(buffer).error(), "Input/output error (os error 5)");
}

// Random damage, for the sanitizer build above all: every outcome is output or a text.
TEST(SingleStream, MutatedStreamsNeverMisbehave) {
  if (!have_tool("lz4") || !have_tool("brotli") || !have_tool("xz")) GTEST_SKIP() << "lz4, brotli or xz is missing";
  TempDir dir;
  const std::string content = sample_text(60000);
  const std::vector<std::pair<StreamKind, std::string>> streams = {
      {StreamKind::Lz4Frame, make(kTools[1], dir, content)},
      {StreamKind::Brotli, make(kTools[3], dir, content)},
      {StreamKind::Lzma, make(kTools[5], dir, content)},
      {StreamKind::Lz4Frame, make(kTools[6], dir, content)},
  };
  std::mt19937 rng(99);
  for (const auto& [kind, original] : streams) {
    for (int round = 0; round < 400; ++round) {
      std::string damaged = original;
      if (round % 3 == 0) {
        damaged.resize(rng() % damaged.size());
      } else {
        for (int f = 1 + static_cast<int>(rng() % 3); f > 0; --f) {
          std::size_t at = rng() % damaged.size();
          // The .lzma dictionary size (bytes 1 to 4) is honoured as it stands: keep test memory modest.
          if (kind == StreamKind::Lzma && at >= 1 && at <= 4) at += 4;
          damaged[at] ^= static_cast<char>(1u << (rng() % 8));
        }
      }
      auto result = decode(kind, damaged, 1 + rng() % 9000, 1 + rng() % 9000);
      if (result) {
        EXPECT_LE(result->size(), 64u << 20);
      } else {
        EXPECT_FALSE(result.error().empty());
        EXPECT_NE(result.error(), "runaway output");
      }
    }
  }
}

}  // namespace
}  // namespace qlb::streams
