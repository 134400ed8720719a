// An extraction of a multi-format archive reads and decodes the archive once: the
// pass that walks the headers for the totals either skips the data without decoding
// it (7z) or keeps what it decoded for the pass that writes the files (compressed
// TAR, whichever its compression). Counted by the bytes the process reads, which a second decoding of the file
// would double.
#include <fstream>

#include "test_support.hpp"

using namespace qlb::test;

namespace {

// Bytes this process has read through system calls so far (Linux).
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

}  // namespace

TEST(MultiFormatDecodeOnce, EachArchiveIsReadOncePerExtraction) {
  QLB_REQUIRE_TOOL("tar");
  QLB_REQUIRE_TOOL("xz");
  QLB_REQUIRE_TOOL("7zz");
  QLB_REQUIRE_TOOL("zstd");
  QLB_REQUIRE_TOOL("bzip2");
  TempDir t;
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string noise(1u << 20, '\0');
  for (int i = 0; i < 3; ++i) {
    random.read(noise.data(), static_cast<std::streamsize>(noise.size()));
    write_file(t / "src" / ("noise" + std::to_string(i) + ".bin"), noise);
  }
  write_file(t / "src" / "text.txt", sample_data(200'000, 5));
  ASSERT_EQ(run_shell("cd " + shell_quote(t.path()) +
                      " && tar -cf t.tar src && gzip -1 -k t.tar && xz -0 -k t.tar && bzip2 -1 -k t.tar && zstd -q -1 -k t.tar"
                      " && 7zz a -mx=1 -ms=on s.7z src >/dev/null"),
            0);
  for (const char* name : {"t.tar.gz", "t.tar.xz", "t.tar.bz2", "t.tar.zst", "s.7z"}) {
    SCOPED_TRACE(name);
    const auto size = fs::file_size(t / name);
    const std::uint64_t before = bytes_read_so_far();
    auto x = extract(t / name, t / (std::string("out_") + name));
    const std::uint64_t read = bytes_read_so_far() - before;
    ASSERT_TRUE(x.result) << error_of(x);
    EXPECT_EQ(x.result->extracted, 4u);
    EXPECT_GE(read, size);
    EXPECT_LT(read, size + size / 2) << "the archive was read " << static_cast<double>(read) / size << " times";
    EXPECT_EQ(tree_files(t / (std::string("out_") + name) / "src"), tree_files(t / "src"));
    ASSERT_FALSE(x.events.empty());
    EXPECT_EQ(x.events.front().bytesTotal, 3u * (1u << 20) + 200'000);
  }
}
