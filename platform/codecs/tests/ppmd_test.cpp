// PPMd streams made by 7-Zip with several orders and memory sizes, on data large
// enough that the small models fill up and must restart or be cut back.
#include <gtest/gtest.h>

#include "quillbark/codecs/ppmd.hpp"
#include "test_support.hpp"

namespace qlb::codecs::tests {
namespace {

// Several MB of text with far repeats, followed by a stretch of binary records
// (bytes on both sides of 0x40, which the model tracks separately).
const Bytes& ppmd_input() {
  static const Bytes data = ppmd_test_data(98, 7);
  return data;
}

struct PpmdCase {
  const char* name;
  const char* options;  // 7-Zip method options; -mx=9 makes it choose cutting back over restarting
  unsigned order;
  unsigned memory_mib;
  unsigned restore;
};

class PpmdArchives : public ::testing::TestWithParam<PpmdCase> {};

TEST_P(PpmdArchives, SevenZipStreamDecodesByteForByte) {
  const PpmdCase& c = GetParam();
  const Bytes& original = ppmd_input();
  TempDir dir;
  write_file(dir.path() / "p.bin", original);
  std::string cmd = "cd '" + dir.path().string() + "' && 7zz a -bd -bso0 -tzip " + c.options + " p.zip p.bin";
  ASSERT_EQ(run_command(cmd), 0) << cmd;
  RawEntry e = read_zip_entries(dir.path() / "p.zip").at(0);
  ASSERT_EQ(e.method, 98);
  unsigned props = e.data.at(0) | e.data.at(1) << 8;
  ASSERT_EQ((props & 15) + 1, c.order);
  ASSERT_EQ(((props >> 4) & 255) + 1, c.memory_mib);
  ASSERT_EQ(props >> 12, c.restore);
  auto decoder = make_ppmd_decoder(e.uncompressed_size);
  auto out = decode_in_pieces(*decoder, e.data, 1 << 24, 1 << 24, original.size());
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), original.size());
  EXPECT_TRUE(*out == original);
}

// The decoder keeps its place whatever pieces the input and output come in.
TEST(Ppmd, DecodesInAnyPieces) {
  Bytes original(ppmd_input().begin(), ppmd_input().begin() + 400000);
  TempDir dir;
  write_file(dir.path() / "p.bin", original);
  ASSERT_EQ(run_command("cd '" + dir.path().string() + "' && 7zz a -bd -bso0 -tzip -mm=PPMd:o=8:mem=1m p.zip p.bin"), 0);
  RawEntry e = read_zip_entries(dir.path() / "p.zip").at(0);
  for (auto [in_piece, out_piece] : {std::pair<std::size_t, std::size_t>{1, 8192}, {5000, 1}, {3, 7}}) {
    SCOPED_TRACE(::testing::Message() << "pieces " << in_piece << "/" << out_piece);
    auto decoder = make_ppmd_decoder(e.uncompressed_size);
    auto out = decode_in_pieces(*decoder, e.data, in_piece, out_piece, original.size());
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(*out == original);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ppmd, PpmdArchives,
    ::testing::Values(PpmdCase{"order2_1mib", "-mm=PPMd:o=2:mem=1m", 2, 1, 0},
                      PpmdCase{"order4_1mib_restart", "-mm=PPMd:o=4:mem=1m", 4, 1, 0},
                      PpmdCase{"order6_16mib", "-mm=PPMd:o=6:mem=16m", 6, 16, 0},
                      PpmdCase{"order8_2mib_cut_off", "-mx=9 -mm=PPMd:o=8:mem=2m", 8, 2, 1},
                      PpmdCase{"order16_1mib_cut_off", "-mx=9 -mm=PPMd:o=16:mem=1m", 16, 1, 1},
                      PpmdCase{"order16_64mib", "-mm=PPMd:o=16:mem=64m", 16, 64, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qlb::codecs::tests
