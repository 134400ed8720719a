// PPMd variant H streams cut out of 7z archives made by 7-Zip, with orders from 2 to
// 32 (7-Zip's highest) and memory sizes small enough that the model fills up and
// restarts many times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "ppmd7_model.hpp"
#include "quillbark/codecs/ppmd_h.hpp"
#include "test_support.hpp"

namespace qlb::codecs::tests {
namespace {

constexpr std::uint64_t kLimit = 512u << 20;

// Text with far repeats, then binary records (bytes on both sides of 0x40, which the
// model tracks separately).
const Bytes& ppmd_input() {
  static const Bytes data = ppmd_test_data(77, 11);
  return data;
}

struct SevenZipStream {
  Bytes properties;  // the coder's five bytes
  Bytes packed;
};

// A one-file 7z with a plain header (-mhc=off): the packed stream runs from byte 32
// to the header, and the PPMd coder record (flags 0x23, id 03 04 01, five property
// bytes) is found in the header.
SevenZipStream pack_with_7zz(const Bytes& data, const std::string& method) {
  TempDir dir;
  write_file(dir.path() / "p.bin", data);
  std::string cmd =
      "cd '" + dir.path().string() + "' && 7zz a -bd -bso0 -mhc=off -m0=" + method + " p.7z p.bin";
  EXPECT_EQ(run_command(cmd), 0) << cmd;
  Bytes archive = read_file(dir.path() / "p.7z");
  SevenZipStream s;
  if (archive.size() < 32) return s;
  std::uint64_t next_offset = 0;
  for (int i = 7; i >= 0; --i) next_offset = (next_offset << 8) | archive[12 + i];
  if (32 + next_offset > archive.size()) return s;
  s.packed.assign(archive.begin() + 32, archive.begin() + 32 + static_cast<std::ptrdiff_t>(next_offset));
  const std::uint8_t marker[] = {0x23, 0x03, 0x04, 0x01, 0x05};
  auto it = std::search(archive.begin() + 32 + static_cast<std::ptrdiff_t>(next_offset), archive.end(),
                        std::begin(marker), std::end(marker));
  if (archive.end() - it >= 10) s.properties.assign(it + 5, it + 10);
  return s;
}

std::span<const std::byte> bytes(const Bytes& b) { return std::as_bytes(std::span(b)); }

struct PpmdHCase {
  const char* name;
  const char* method;
  unsigned order;
};

class PpmdHArchives : public ::testing::TestWithParam<PpmdHCase> {};

TEST_P(PpmdHArchives, SevenZipStreamDecodesByteForByte) {
  const PpmdHCase& c = GetParam();
  const Bytes& original = ppmd_input();
  SevenZipStream s = pack_with_7zz(original, c.method);
  ASSERT_EQ(s.properties.size(), 5u);
  ASSERT_EQ(s.properties[0], c.order);
  auto decoder = make_ppmd_h_decoder(bytes(s.properties), original.size(), kLimit);
  ASSERT_TRUE(decoder) << decoder.error();
  auto out = decode_in_pieces(**decoder, s.packed, 1 << 16, 1 << 16, original.size());
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), original.size());
  EXPECT_TRUE(*out == original);
}

INSTANTIATE_TEST_SUITE_P(PpmdH, PpmdHArchives,
                         ::testing::Values(PpmdHCase{"order2_small", "PPMd:o=2:mem=64k", 2},
                                           PpmdHCase{"order4_restarts", "PPMd:o=4:mem=1m", 4},
                                           PpmdHCase{"order6_16mib", "PPMd:o=6:mem=16m", 6},
                                           PpmdHCase{"order16_2mib", "PPMd:o=16:mem=2m", 16},
                                           PpmdHCase{"order32_8mib", "PPMd:o=32:mem=8m", 32},
                                           PpmdHCase{"order32_1mib_restarts", "PPMd:o=32:mem=1m", 32}),
                         [](const auto& info) { return std::string(info.param.name); });

// The decoder keeps its place whatever pieces the input and output come in.
TEST(PpmdH, DecodesInAnyPieces) {
  Bytes original(ppmd_input().begin(), ppmd_input().begin() + 300000);
  SevenZipStream s = pack_with_7zz(original, "PPMd:o=8:mem=1m");
  ASSERT_EQ(s.properties.size(), 5u);
  for (auto [in_piece, out_piece] : {std::pair<std::size_t, std::size_t>{1, 8192}, {5000, 1}, {3, 7}}) {
    SCOPED_TRACE(::testing::Message() << "pieces " << in_piece << "/" << out_piece);
    auto decoder = make_ppmd_h_decoder(bytes(s.properties), original.size(), kLimit);
    ASSERT_TRUE(decoder) << decoder.error();
    auto out = decode_in_pieces(**decoder, s.packed, in_piece, out_piece, original.size());
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(*out == original);
  }
}

TEST(PpmdH, RefusesPropertiesOutOfRange) {
  struct Case {
    Bytes props;
    std::uint64_t limit;
    const char* text;
  };
  const Case cases[] = {
      {{6, 0, 0, 0, 0x20}, 256u << 20, "the PPMd model needs 512 MiB, more than the memory limit of 256 MiB"},
      {{1, 0, 0, 0x10, 0}, kLimit, "unsupported PPMd model order 1"},
      {{65, 0, 0, 0x10, 0}, kLimit, "unsupported PPMd model order 65"},
      {{6, 0, 1, 0, 0}, kLimit, "unsupported PPMd memory size 256 bytes"},
      {{6, 0, 0, 0x10}, kLimit, "PPMd properties are damaged"},
  };
  for (const Case& c : cases) {
    auto decoder = make_ppmd_h_decoder(bytes(c.props), 100, c.limit);
    ASSERT_FALSE(decoder);
    EXPECT_EQ(decoder.error(), c.text);
  }
}

// Cut and bit-flipped streams end with a text or stay within the declared size.
TEST(PpmdH, DamagedStreamsEndCleanly) {
  Bytes original(ppmd_input().begin(), ppmd_input().begin() + 200000);
  SevenZipStream s = pack_with_7zz(original, "PPMd:o=6:mem=1m");
  ASSERT_EQ(s.properties.size(), 5u);
  const std::size_t n = s.packed.size();
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, n / 3, n / 2}) {
    auto decoder = make_ppmd_h_decoder(bytes(s.properties), original.size(), kLimit);
    ASSERT_TRUE(decoder);
    auto out = decode_in_pieces(**decoder, std::span(s.packed).first(cut), 4096, 4096, original.size());
    ASSERT_FALSE(out) << "cut at " << cut;
    EXPECT_NE(out.error().find("PPMd"), std::string::npos) << out.error();
  }
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    Bytes flipped = s.packed;
    flipped[1 + rng() % (n - 1)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    auto decoder = make_ppmd_h_decoder(bytes(s.properties), original.size(), kLimit);
    ASSERT_TRUE(decoder);
    auto out = decode_in_pieces(**decoder, flipped, 4096, 4096, original.size());
    if (out) {
      EXPECT_LE(out->size(), original.size());
    }
  }
}

// RAR drives the same model with a carry-less range coder; no sample archive here
// holds a RAR PPMd block, so its decoder is checked against the textbook encoder
// on symbols of a skewed frequency table, binary decisions included.
TEST(PpmdH, RarRangeDecoderReadsTheCarryLessEncoder) {
  constexpr std::uint32_t kTop = 1u << 24, kBot = 1u << 15;
  std::mt19937 rng(9);
  std::vector<std::uint32_t> freq(300);
  for (auto& f : freq) f = 1 + rng() % (rng() % 4 == 0 ? 400 : 20);
  std::vector<std::uint32_t> cum(freq.size() + 1, 0);
  for (std::size_t i = 0; i < freq.size(); ++i) cum[i + 1] = cum[i] + freq[i];
  const std::uint32_t total = cum.back();
  ASSERT_LT(total, kBot);

  struct Step {
    bool binary;
    std::uint32_t value;  // symbol, or the bit
    std::uint32_t size0;  // binary: the probability of 0 out of 2^14
  };
  std::vector<Step> steps;
  Bytes out;
  std::uint32_t low = 0, range = 0xFFFFFFFF;
  auto encode = [&](std::uint32_t start, std::uint32_t size, std::uint32_t tot) {
    range /= tot;
    low += start * range;
    range *= size;
    for (;;) {
      if ((low ^ (low + range)) >= kTop) {
        if (range >= kBot) break;
        range = (0u - low) & (kBot - 1);
      }
      out.push_back(static_cast<std::uint8_t>(low >> 24));
      low <<= 8;
      range <<= 8;
    }
  };
  for (int i = 0; i < 20000; ++i) {
    if (rng() % 3 == 0) {
      std::uint32_t size0 = 1 + rng() % ((1u << 14) - 1);
      std::uint32_t bit = rng() % 2;
      steps.push_back({true, bit, size0});
      if (bit == 0)
        encode(0, size0, 1u << 14);
      else
        encode(size0, (1u << 14) - size0, 1u << 14);
    } else {
      std::uint32_t sym = rng() % 3 == 0 ? rng() % 300 : rng() % 8;
      steps.push_back({false, sym, 0});
      encode(cum[sym], freq[sym], total);
    }
  }
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(low >> 24));
    low <<= 8;
  }

  detail::InputStage stage(out.size() + 8);
  ASSERT_EQ(stage.take(std::as_bytes(std::span(out)), true), out.size());
  detail::PpmdRarRange rc;
  ASSERT_TRUE(rc.start(stage));
  for (const Step& st : steps) {
    if (st.binary) {
      ASSERT_EQ(rc.decode_bit(st.size0, 1u << 14), st.value);
      continue;
    }
    std::uint32_t count = rc.threshold(total);
    auto it = std::upper_bound(cum.begin(), cum.end(), count);
    ASSERT_NE(it, cum.begin());
    auto sym = static_cast<std::uint32_t>(it - cum.begin() - 1);
    ASSERT_EQ(sym, st.value);
    rc.decode(cum[sym], freq[sym]);
  }
  EXPECT_FALSE(stage.overrun());
}

}  // namespace
}  // namespace qlb::codecs::tests
