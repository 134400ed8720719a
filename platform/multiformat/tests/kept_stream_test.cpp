// A first pass over a compressed TAR keeps what it decodes and a second pass
// replays it: the replay must read as the file reads (headers, data, the way the
// stream ends), stand in only for the unchanged file, and give up without harm
// when the bytes cannot be kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "libarchive/kept_stream.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

std::span<const char> bytes(std::string_view text) { return {text.data(), text.size()}; }

// Walks every header with keeping on, as the engine's first pass does; the kept stream.
std::shared_ptr<KeptStream> first_pass(const std::string& path) {
  ReaderOptions options;
  options.memory_limit = 536'870'912;
  options.keep_for_second_pass = true;
  auto reader = open_multi_format(path, options);
  EXPECT_TRUE(reader) << reader.error();
  if (!reader) return nullptr;
  for (;;) {
    auto next = (*reader)->next_entry();
    EXPECT_TRUE(next) << next.error();
    if (!next || !*next) break;
    EXPECT_TRUE((*reader)->skip_entry());
  }
  return (*reader)->kept_stream();
}

// Every entry of a reader opened with `kept`, files extracted.
std::vector<std::pair<std::string, std::string>> second_pass(const std::string& path, std::shared_ptr<KeptStream> kept) {
  ReaderOptions options;
  options.memory_limit = 536'870'912;
  auto reader = open_multi_format(path, options, std::move(kept));
  EXPECT_TRUE(reader) << reader.error();
  std::vector<std::pair<std::string, std::string>> entries;
  if (!reader) return entries;
  struct Collect final : EntryWriter {
    std::string data;
    std::expected<void, std::string> write(std::span<const char> b) override {
      data.append(b.data(), b.size());
      return {};
    }
  };
  for (;;) {
    auto next = (*reader)->next_entry();
    EXPECT_TRUE(next) << next.error();
    if (!next || !*next) break;
    Collect out;
    auto written = (*reader)->extract_entry(out);
    EXPECT_TRUE(written) << written.error();
    entries.emplace_back((*next)->name, out.data);
  }
  return entries;
}

TEST(KeptStream, ReplaysCompressedTarsAsTheFileReads) {
  QLB_NEED_TOOL("tar");
  QLB_NEED_TOOL("xz");
  QLB_NEED_TOOL("zstd");
  QLB_NEED_TOOL("bsdtar");
  TempDir t;
  write_file(t.path() / "src" / "a.txt", sample_text(300'000, 1));
  write_file(t.path() / "src" / "noise.bin", sample_noise(200'000, 2));
  write_file(t.path() / "src" / "empty", "");
  ASSERT_TRUE(run(t.path(), "tar -czf t.tar.gz src && tar -cJf t.tar.xz src && tar -cjf t.tar.bz2 src && "
                            "tar --zstd -cf t.tar.zst src && bsdtar -cZf t.tar.Z src"));
  for (const char* name : {"t.tar.gz", "t.tar.xz", "t.tar.bz2", "t.tar.zst", "t.tar.Z"}) {
    SCOPED_TRACE(name);
    const std::string path = (t.path() / name).string();
    auto kept = first_pass(path);
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(kept->whole());
    const auto fresh = second_pass(path, nullptr);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(second_pass(path, kept), fresh);
  }
}

// A single stream's one header is at its start: its first pass decodes nothing past it.
TEST(KeptStream, NothingIsKeptForASingleStream) {
  QLB_NEED_TOOL("xz");
  TempDir t;
  write_file(t.path() / "a.txt", sample_text(300'000, 1));
  ASSERT_TRUE(run(t.path(), "gzip -k a.txt && xz -k a.txt"));
  for (const char* name : {"a.txt.gz", "a.txt.xz"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(first_pass((t.path() / name).string()), nullptr);
  }
}

TEST(KeptStream, IsNotReplayedForAChangedFile) {
  QLB_NEED_TOOL("tar");
  TempDir t;
  write_file(t.path() / "old" / "x.txt", "old content\n");
  write_file(t.path() / "new" / "x.txt", "new content, longer\n");
  ASSERT_TRUE(run(t.path(), "tar -czf t.tgz -C old x.txt && tar -czf new.tgz -C new x.txt"));
  const std::string path = (t.path() / "t.tgz").string();
  auto kept = first_pass(path);
  ASSERT_NE(kept, nullptr);
  fs::rename(t.path() / "new.tgz", path);
  EXPECT_EQ(second_pass(path, kept), (std::vector<std::pair<std::string, std::string>>{{"x.txt", "new content, longer\n"}}));
}

// What a second pass meets, error and all: each entry with its data, then the text it stopped at.
std::string second_pass_text(const std::string& path, std::shared_ptr<KeptStream> kept) {
  ReaderOptions options;
  options.memory_limit = 536'870'912;
  auto reader = open_multi_format(path, options, std::move(kept));
  if (!reader) return "open: " + reader.error();
  struct Collect final : EntryWriter {
    std::string data;
    std::expected<void, std::string> write(std::span<const char> b) override {
      data.append(b.data(), b.size());
      return {};
    }
  };
  std::string text;
  for (;;) {
    auto next = (*reader)->next_entry();
    if (!next) return text + "next: " + next.error();
    if (!*next) return text + "end";
    Collect out;
    auto written = (*reader)->extract_entry(out);
    text += (*next)->name + " " + std::to_string(crc32_of(out.data)) + "\n";
    if (!written) return text + "extract: " + written.error();
  }
}

// The first pass over damaged data either fails (and there is no second) or keeps
// what it decoded; the replay then fails where and as the file fails.
TEST(KeptStream, DamagedStreamsReplayTheirFailuresAsTheFileGivesThem) {
  QLB_NEED_TOOL("tar");
  QLB_NEED_TOOL("xz");
  QLB_NEED_TOOL("zstd");
  TempDir t;
  write_file(t.path() / "src" / "a.txt", sample_text(150'000, 7));
  write_file(t.path() / "src" / "b.bin", sample_noise(40'000, 8));
  ASSERT_TRUE(run(t.path(), "tar -czf t.tgz src && tar -cJf t.txz src && tar -cjf t.tbz src && tar --zstd -cf t.tzst src"));
  int replayed = 0;
  for (const char* name : {"t.tgz", "t.txz", "t.tbz", "t.tzst"}) {
    const std::string original = read_file(t.path() / name);
    for (unsigned k = 0; k < 24; ++k) {
      SCOPED_TRACE(std::string(name) + " variant " + std::to_string(k));
      std::string damaged = original;
      const std::size_t at = (original.size() * (k + 1)) / 26;
      if (k % 3 == 0)
        damaged.resize(at);
      else if (k % 3 == 1)
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (k % 8)));
      else
        damaged[damaged.size() - 1 - k] = static_cast<char>(damaged[damaged.size() - 1 - k] ^ 0x40);  // the trailer
      const std::string path = (t.path() / ("v." + std::string(name).substr(2))).string();
      write_file(path, damaged);
      ReaderOptions options;
      options.keep_for_second_pass = true;
      auto walked = list_archive(path, options);
      if (walked.error) continue;
      auto kept = first_pass(path);
      if (!kept) continue;
      ++replayed;
      EXPECT_EQ(second_pass_text(path, kept), second_pass_text(path, nullptr));
    }
  }
  EXPECT_GE(replayed, 4);  // most damage fails the first pass; what passes it lies past the end blocks
}

TEST(KeptStream, KeepsBlocksInMemoryThenInAFileAndEndsAsTheStreamEnded) {
  struct stat info {};
  // Blocks of uneven sizes over pages and past the memory part, then a failure at the end.
  KeptStream kept(FileIdentity::of(info), {10, 0});
  const std::vector<std::string> blocks = {"abc", "defgh", "ij", "klmnopqrstuvwxyz", "0", std::string(70'000, 'z')};
  for (const auto& b : blocks) kept.append(bytes(b));
  kept.end(std::string("The gzip data is damaged: invalid distance"));
  ASSERT_TRUE(kept.whole());
  for (const auto& b : blocks) {
    auto got = kept.next_block();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::string(got->data(), got->size()), b);
  }
  auto end = kept.next_block();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), "The gzip data is damaged: invalid distance");

  KeptStream clean(FileIdentity::of(info), {4, 0});
  clean.append(bytes("ab"));
  clean.append(bytes("cdefg"));
  clean.end(std::nullopt);
  EXPECT_EQ(std::string(clean.next_block()->data(), 2), "ab");
  EXPECT_EQ(std::string(clean.next_block()->data(), 5), "cdefg");
  auto last = clean.next_block();
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->empty());
}

TEST(KeptStream, GivesUpWhenTheTemporaryFolderCannotTakeTheBytes) {
  struct stat info {};
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  setenv("TMPDIR", "/nonexistent/qlb-kept", 1);
  KeptStream kept(FileIdentity::of(info), {4, 0});
  kept.append(bytes("abc"));
  kept.append(bytes("past the memory part"));
  kept.end(std::nullopt);
  EXPECT_FALSE(kept.whole());
  // A file system that would be left with less free room than asked is not used either.
  KeptStream full(FileIdentity::of(info), {0, UINT64_MAX / 2});
  if (before) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  full.append(bytes("abc"));
  full.end(std::nullopt);
  EXPECT_FALSE(full.whole());
}

TEST(KeptStream, AKeepingFirstPassThatIsNotWholeLeavesTheSecondToDecode) {
  QLB_NEED_TOOL("tar");
  TempDir t;
  write_file(t.path() / "src" / "a.txt", sample_text(100'000, 3));
  // Far more than the tail a TAR may have after its end blocks: the first pass ends at
  // the end blocks and stops keeping, and the second decodes the file on its own.
  write_file(t.path() / "tail", sample_noise(3u << 20, 4));
  ASSERT_TRUE(run(t.path(), "tar -cf t.tar src && cat t.tar tail | gzip -1 > t.tgz"));
  const std::string path = (t.path() / "t.tgz").string();
  EXPECT_EQ(first_pass(path), nullptr);
  EXPECT_EQ(second_pass(path, nullptr).size(), 2u);
}

}  // namespace
}  // namespace qlb::multiformat::testing
