// Archive paths an attacker can hand over: a path with a NUL inside (one file for the
// system, another reader for the name).
#include "test_support.hpp"

using namespace qlb::test;

TEST(HostilePaths, APathHoldingNulIsRefused) {
  TempDir t;
  write_file(t / "good.zip", "");
  const std::string path = (t / "good.zip").string() + std::string("\0.tar", 5);
  auto listing = qlb::engine::list_archive(path, std::nullopt);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), "파일을 열지 못했습니다: the path holds a NUL character");
  auto x = qlb::engine::run_extraction(nullptr, path, (t / "out").string(), {}, true, std::nullopt);
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error(), listing.error());
  EXPECT_FALSE(fs::exists(t / "out"));
}
