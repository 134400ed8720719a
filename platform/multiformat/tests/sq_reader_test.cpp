// The SQ reader against the squeezed fixtures, under the names squeezed files go by,
// and damaged copies of them.
#include <gtest/gtest.h>

#include "quillbark/testing/support.hpp"
#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

constexpr std::uint32_t kLicenseCrc = 0x7B5D04BC;

TEST(SqReader, ReadsBothVariantsUnderEverySqName) {
  QLB_FIXTURE(sq, "sq/unarcrs_license.sq");
  QLB_FIXTURE(sq2, "sq/unarcrs_license.sq2");
  TempDir dir;
  struct Case { fs::path fixture; const char* as; const char* name; };
  const Case cases[] = {
      {sq, "license.sq", "license"}, {sq, "LICENSE.TQT", "license"}, {sq, "x.qqq", "license"},
      {sq2, "x.sq2", ".LIC"},        {sq2, "x.tqt", ".LIC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as);
    auto path = dir / c.as;
    fs::copy_file(c.fixture, path, fs::copy_options::overwrite_existing);
    auto listed = list_archive(path.string());
    ASSERT_FALSE(listed.error) << *listed.error;
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0].header.name, c.name);
    EXPECT_EQ(listed.entries[0].header.kind, EntryKind::File);
    EXPECT_FALSE(listed.entries[0].header.size_known);  // SQ records no size
    auto read = read_archive(path.string());
    ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
    ASSERT_EQ(read.entries.size(), 1u);
    ASSERT_TRUE(read.entries[0].data);
    EXPECT_EQ(read.entries[0].data->size(), 11357u);
    EXPECT_EQ(crc32_of(*read.entries[0].data), kLicenseCrc);
  }
}

TEST(SqReader, DamageEndsWithAClearText) {
  QLB_FIXTURE(sq, "sq/unarcrs_license.sq");
  const std::string good = read_file(sq);
  struct Damage { const char* what; std::string bytes; const char* stage; const char* error; };
  std::vector<Damage> cases;
  cases.push_back({"not squeezed", "plain text, not squeezed", "open", "The file is not a squeezed (SQ) file"});
  cases.push_back({"name never ends", good.substr(0, 8), "open", "The SQ header is damaged"});
  cases.push_back({"cut in the tree", good.substr(0, 40), "extract", "The packed data of 'license' is damaged (it ends before its code tree)"});
  cases.push_back({"cut in the codes", good.substr(0, good.size() / 2), "extract",
                   "The packed data of 'license' is damaged (it ends before its end code)"});
  std::string sum = good;
  sum[2] ^= 1;
  cases.push_back({"checksum changed", sum, "extract", "Checksum error in 'license'"});
  std::string tree = good;
  tree[12] = 0x7F;  // a child index far past the node count
  tree[13] = 0x00;
  cases.push_back({"bad tree", tree, "extract", "The packed data of 'license' is damaged (a bad code tree)"});
  TempDir dir;
  for (const auto& d : cases) {
    SCOPED_TRACE(d.what);
    auto path = dir / "damaged.sq";
    write_file(path, d.bytes);
    auto read = read_archive(path.string());
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error_stage, d.stage);
    EXPECT_EQ(*read.error, d.error);
  }
  // Every cut and every flipped byte ends in a text or a checked result, never a crash.
  for (std::size_t keep = 0; keep < good.size(); keep += 97) {
    write_file(dir / "cut.sq", good.substr(0, keep));
    EXPECT_TRUE(read_archive((dir / "cut.sq").string()).error) << keep;
  }
  for (std::size_t at = 0; at < good.size(); at += 53) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
    write_file(dir / "flip.sq", flipped);
    (void)read_archive((dir / "flip.sq").string());
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
