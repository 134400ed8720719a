// Multi-format entries go to their files many blocks per system call; a write that fails
// part way gives the text and leaves the file the block-by-block writes gave: the bytes
// that fitted, and the entries before it.
#include "test_support.hpp"

using namespace qlb::test;

TEST(MultiFormatWrites, AWriteThatFailsPartWayKeepsWhatFitted) {
  QLB_REQUIRE_TOOL("tar");
  QLB_REQUIRE_TOOL("bzip2");
  TempDir t;
  write_file(t / "src" / "first.txt", "first\n");
  write_file(t / "src" / "big.bin", sample_data(300'000, 9));
  write_file(t / "src" / "after.txt", "never\n");
  ASSERT_EQ(run_shell("cd " + shell_quote(t / "src") + " && tar -czf ../t.tgz first.txt big.bin after.txt && "
                      "tar -cjf ../t.tbz first.txt big.bin after.txt"),
            0);
  for (const char* name : {"t.tgz", "t.tbz"}) {
    SCOPED_TRACE(name);
    const fs::path out = t / (std::string("out_") + name);
    Extraction x;
    {
      FileSizeLimit limit(50'000);
      x = extract(t / name, out);
    }
    EXPECT_TRUE(error_of(x).starts_with("'big.bin' 항목을 풀지 못했습니다: File too large")) << error_of(x);
    EXPECT_EQ(read_file(out / "first.txt"), "first\n");
    EXPECT_EQ(fs::file_size(out / "big.bin"), 50'000u);
    EXPECT_EQ(read_file(out / "big.bin"), sample_data(300'000, 9).substr(0, 50'000));
    EXPECT_FALSE(fs::exists(out / "after.txt"));
  }
}
