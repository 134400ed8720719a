// The standard RAR filters against encoders written here from their definitions, a
// hand-made RAR 2.9 stream whose filter record carries a program that is none of the
// standard six, and a hand-made RAR 2.0 audio block (no sample archive holds one).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quillbark/codecs/rar.hpp"
#include "rar_filters.hpp"
#include "test_support.hpp"

namespace qlb::codecs::tests {
namespace {

using detail::RarFilterType;

// x86 call/jump targets within a notional 16 MiB file made absolute, as a writer
// does before compressing: each relative target gets the stored form that the
// filter's rule turns back into it.
Bytes e8_encode(Bytes d, std::uint32_t file_offset, bool e9_too) {
  constexpr std::int64_t kFile = 0x1000000;
  for (std::size_t i = 0; i + 5 <= d.size(); ++i) {
    if (d[i] != 0xE8 && !(e9_too && d[i] == 0xE9)) continue;
    std::int64_t pos = std::int64_t{file_offset} + static_cast<std::int64_t>(i) + 1;
    auto rel = static_cast<std::int32_t>(d[i + 1] | d[i + 2] << 8 | d[i + 3] << 16 |
                                         static_cast<std::uint32_t>(d[i + 4]) << 24);
    std::int64_t stored = rel;
    if (rel + pos >= 0 && rel + pos < kFile)
      stored = rel + pos;
    else if (rel < kFile && rel + pos >= kFile)
      stored = rel - kFile;
    auto out = static_cast<std::uint32_t>(stored);
    for (int k = 0; k < 4; ++k) d[i + 1 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(out >> (8 * k));
    i += 4;
  }
  return d;
}

Bytes code_like(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = static_cast<std::uint8_t>(rng());
    if (rng() % 7 == 0) d[i] = rng() % 2 ? 0xE8 : 0xE9;
  }
  // Calls to nearby code, the case the filter exists for.
  for (std::size_t i = 0; i + 5 <= n; i += 37) {
    d[i] = 0xE8;
    std::int32_t rel = static_cast<std::int32_t>(rng() % 4000) - 2000;
    for (int k = 0; k < 4; ++k) d[i + 1 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(rel) >> (8 * k));
  }
  return d;
}

TEST(RarFilters, E8AndE8E9UndoTheirEncoding) {
  for (bool e9 : {false, true})
    for (std::uint32_t offset : {0u, 1000u, 0xFFFF00u}) {
      SCOPED_TRACE(::testing::Message() << "e9 " << e9 << " offset " << offset);
      Bytes original = code_like(50000, offset + e9);
      std::vector<std::uint8_t> block = e8_encode(original, offset, e9);
      std::vector<std::uint8_t> scratch;
      ASSERT_TRUE(detail::run_rar_filter(e9 ? RarFilterType::e8e9 : RarFilterType::e8, block, {}, offset, scratch));
      EXPECT_TRUE(block == original);
    }
}

TEST(RarFilters, DeltaUndoesPerChannelDifferences) {
  for (std::uint32_t channels : {1u, 3u, 4u, 7u}) {
    Bytes original = code_like(9999, channels);
    std::vector<std::uint8_t> block(original.size());
    std::size_t dst = 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint8_t prev = 0;
      for (std::size_t i = c; i < original.size(); i += channels) {
        block[dst++] = static_cast<std::uint8_t>(prev - original[i]);
        prev = original[i];
      }
    }
    std::array<std::uint32_t, 7> regs{};
    regs[0] = channels;
    std::vector<std::uint8_t> scratch;
    ASSERT_TRUE(detail::run_rar_filter(RarFilterType::delta, block, regs, 0, scratch));
    EXPECT_TRUE(block == original) << channels << " channels";
  }
}

// 24-bit pixels: red and blue less green, then each channel sent as the difference
// from the neighbour the filter predicts.
Bytes rgb_encode(const Bytes& original, std::uint32_t stride, std::uint32_t pos_r) {
  const std::size_t n = original.size();
  Bytes d = original;
  for (std::size_t i = pos_r; i + 2 < n; i += 3) {
    d[i] = static_cast<std::uint8_t>(d[i] - d[i + 1]);
    d[i + 2] = static_cast<std::uint8_t>(d[i + 2] - d[i + 1]);
  }
  const std::size_t width = stride - 3;
  Bytes src;
  for (std::size_t c = 0; c < 3; ++c) {
    int prev = 0;
    for (std::size_t i = c; i < n; i += 3) {
      int predicted = prev;
      if (i >= width + 3) {
        int upper = d[i - width], upper_left = d[i - width - 3];
        int estimate = prev + upper - upper_left;
        int pa = std::abs(estimate - prev), pb = std::abs(estimate - upper), pc = std::abs(estimate - upper_left);
        predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? upper : upper_left;
      }
      src.push_back(static_cast<std::uint8_t>(predicted - d[i]));
      prev = d[i];
    }
  }
  return src;
}

TEST(RarFilters, RgbUndoesItsPrediction) {
  // A 40-pixel-wide gradient image with some noise.
  const std::uint32_t width = 40 * 3;
  Bytes original;
  std::mt19937 rng(6);
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) original.push_back(static_cast<std::uint8_t>(x * 3 + y * 5 + c * 40 + rng() % 4));
  for (std::uint32_t pos_r : {0u, 1u, 2u}) {
    std::vector<std::uint8_t> block = rgb_encode(original, width + 3, pos_r);
    std::array<std::uint32_t, 7> regs{};
    regs[0] = width + 3;
    regs[1] = pos_r;
    std::vector<std::uint8_t> scratch;
    ASSERT_TRUE(detail::run_rar_filter(RarFilterType::rgb, block, regs, 0, scratch));
    EXPECT_TRUE(block == original) << "red at " << pos_r;
  }
}

// IA-64 bundles: in each slot the template marks as a possible branch whose opcode
// field is 5, the 20-bit target is made absolute in 16-byte units.
std::uint64_t get_bits(const Bytes& d, std::size_t at, unsigned pos, unsigned count) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < count; ++i) v |= std::uint64_t{(d[at + (pos + i) / 8] >> ((pos + i) % 8)) & 1u} << i;
  return v;
}
void set_bits(Bytes& d, std::size_t at, unsigned pos, unsigned count, std::uint64_t v) {
  for (unsigned i = 0; i < count; ++i) {
    auto& b = d[at + (pos + i) / 8];
    auto mask = static_cast<std::uint8_t>(1u << ((pos + i) % 8));
    b = static_cast<std::uint8_t>(((v >> i) & 1) ? b | mask : b & ~mask);
  }
}

TEST(RarFilters, ItaniumUndoesItsBranchTargets) {
  static constexpr std::uint8_t kSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  std::mt19937 rng(8);
  Bytes original(16 * 300 + 7);
  for (auto& b : original) b = static_cast<std::uint8_t>(rng());
  for (std::size_t at = 0; at + 16 <= original.size(); at += 16) {
    original[at] = static_cast<std::uint8_t>((original[at] & 0xE0) | (0x10 + rng() % 16));
    for (unsigned s = 0; s < 3; ++s)
      if (rng() % 2) set_bits(original, at, s * 41 + 5 + 37, 4, 5);
  }
  const std::uint32_t offset = 0x1230;
  Bytes block = original;
  std::uint32_t bundle = offset >> 4;
  for (std::size_t at = 0; at + 21 < block.size(); at += 16, ++bundle) {
    unsigned slots = kSlots[(block[at] & 0x1F) - 0x10];
    for (unsigned s = 0; s < 3; ++s) {
      unsigned start = s * 41 + 5;
      if ((slots & (1u << s)) == 0 || get_bits(block, at, start + 37, 4) != 5) continue;
      set_bits(block, at, start + 13, 20, (get_bits(block, at, start + 13, 20) + bundle) & 0xFFFFF);
    }
  }
  ASSERT_FALSE(block == original);
  std::vector<std::uint8_t> scratch;
  ASSERT_TRUE(detail::run_rar_filter(RarFilterType::itanium, block, {}, offset, scratch));
  EXPECT_TRUE(block == original);
}

TEST(RarFilters, ImpossibleParametersAreRefused) {
  std::vector<std::uint8_t> block(100), scratch;
  std::array<std::uint32_t, 7> none{};
  auto r = detail::run_rar_filter(RarFilterType::delta, block, none, 0, scratch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "RAR data is damaged: the DELTA filter has impossible parameters");
  std::array<std::uint32_t, 7> rgb{};
  rgb[0] = 200;
  EXPECT_FALSE(detail::run_rar_filter(RarFilterType::rgb, block, rgb, 0, scratch));
  EXPECT_FALSE(detail::run_rar_filter(RarFilterType::audio, block, none, 0, scratch));
}

TEST(RarFilters, OnlyTheStandardProgramsAreKnown) {
  Bytes program(53, 0x11);
  EXPECT_FALSE(detail::identify_rar_filter(program));
  EXPECT_FALSE(detail::identify_rar_filter({}));
}

// Most-significant-bit-first writer for a hand-made stream.
class BitWriter {
 public:
  void put(std::uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      if (count_ % 8 == 0) out_.push_back(0);
      if ((value >> i) & 1) out_.back() |= static_cast<std::uint8_t>(0x80 >> (count_ % 8));
      ++count_;
    }
  }
  Bytes bytes() const { return out_; }

 private:
  Bytes out_;
  std::size_t count_ = 0;
};

// An LZ block whose main table has only 'A', 256 and 257 (two bits each): a filter
// record when one is given, four letters, then the end of the file.
Bytes hand_made_stream(const Bytes* record, unsigned first) {
  BitWriter w;
  w.put(0, 1);  // LZ block
  w.put(0, 1);  // tables start from zero
  // Precode: symbols 0, 2, 18 and 19 get two-bit codes 00, 01, 10, 11.
  for (unsigned i = 0; i < 20; ++i) w.put(i == 0 || i == 2 || i == 18 || i == 19 ? 2 : 0, 4);
  auto zeros = [&](unsigned n) {
    while (n >= 11) {
      unsigned k = std::min(n, 138u);
      w.put(3, 2);
      w.put(k - 11, 7);
      n -= k;
    }
    if (n >= 3) {
      w.put(2, 2);
      w.put(n - 3, 3);
      n = 0;
    }
    for (; n > 0; --n) w.put(0, 2);
  };
  zeros(65);
  w.put(1, 2);  // 'A': length 2
  zeros(256 - 66);
  w.put(1, 2);  // 256
  w.put(1, 2);  // 257
  zeros(404 - 258);
  if (record != nullptr) {
    w.put(2, 2);  // 257: a filter
    w.put(first, 8);
    if ((first & 7) == 6) w.put(static_cast<std::uint32_t>(record->size() - 7), 8);
    for (std::uint8_t b : *record) w.put(b, 8);
  }
  for (int i = 0; i < 4; ++i) w.put(0, 2);  // 'A'
  w.put(1, 2);  // 256
  w.put(0, 2);  // end of file, no new tables
  return w.bytes();
}

// Filter record: program 1 (a new one), block start 0, length 4, then its code.
Bytes record_with_program(const Bytes& program) {
  BitWriter w;
  w.put(0, 2);
  w.put(1, 4);
  w.put(0, 2);
  w.put(0, 4);
  w.put(0, 2);
  w.put(4, 4);
  w.put(1, 2);
  w.put(static_cast<std::uint32_t>(program.size()), 8);
  for (std::uint8_t b : program) w.put(b, 8);
  return w.bytes();
}

TEST(Rar29, OtherFilterProgramsAreRefused) {
  Bytes program = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0x55, 0xAA, 0x42, 0x24, 0x99, 0x66};
  Bytes record = record_with_program(program);
  ASSERT_GE(record.size(), 7u);
  Bytes stream = hand_made_stream(&record, 0x80 | 0x20 | 6);
  for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
    auto d = make_rar_decoder(RarVersion::v29, 0x10000, 512u << 20);
    ASSERT_TRUE(d);
    (*d)->start_file(4, false);
    auto out = decode_in_pieces(**d, stream, piece, 4096, 4);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "RAR data uses an unsupported filter (a custom RarVM program)");
  }
}

// The same stream without the filter decodes, which shows that the hand-made
// tables are right and the refusal above is the filter's.
TEST(Rar29, HandMadeStreamWithoutFilterDecodes) {
  Bytes stream = hand_made_stream(nullptr, 0);
  auto d = make_rar_decoder(RarVersion::v29, 0x10000, 512u << 20);
  ASSERT_TRUE(d);
  (*d)->start_file(4, false);
  auto out = decode_in_pieces(**d, stream, 4096, 4096, 4);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (Bytes{'A', 'A', 'A', 'A'}));
}

// The RAR 2.0 audio predictor as an encoder runs it: the delta sent is the
// prediction minus the byte, and the state moves on exactly as when decoding.
struct AudioPredictor {
  int k[5] = {};
  int d[4] = {};
  int last_delta = 0;
  unsigned last_char = 0;
  unsigned count = 0;
  unsigned dif[11] = {};
};

std::uint8_t audio_delta(AudioPredictor& v, int& channel_delta, std::uint8_t byte) {
  ++v.count;
  v.d[3] = v.d[2];
  v.d[2] = v.d[1];
  v.d[1] = v.last_delta - v.d[0];
  v.d[0] = v.last_delta;
  int predicted = 8 * static_cast<int>(v.last_char) + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] +
                  v.k[3] * v.d[3] + v.k[4] * channel_delta;
  unsigned p = (static_cast<unsigned>(predicted) >> 3) & 0xFF;
  auto delta = static_cast<std::uint8_t>(p - byte);
  int e = static_cast<std::int8_t>(delta) * 8;
  int terms[11] = {e, e - v.d[0], e + v.d[0], e - v.d[1], e + v.d[1], e - v.d[2],
                   e + v.d[2], e - v.d[3], e + v.d[3], e - channel_delta, e + channel_delta};
  for (int j = 0; j < 11; ++j) v.dif[j] += static_cast<unsigned>(std::abs(terms[j]));
  channel_delta = v.last_delta = static_cast<std::int8_t>(byte - v.last_char);
  v.last_char = byte;
  if ((v.count & 0x1F) == 0) {
    unsigned best = 0, min_dif = v.dif[0];
    for (unsigned j = 1; j < 11; ++j)
      if (v.dif[j] < min_dif) {
        min_dif = v.dif[j];
        best = j;
      }
    for (unsigned& x : v.dif) x = 0;
    if (best != 0) {
      int& w = v.k[(best - 1) / 2];
      if (best % 2 == 1 && w >= -16) --w;
      if (best % 2 == 0 && w < 16) ++w;
    }
  }
  return delta;
}

TEST(Rar20, AudioBlockOfTwoChannelsDecodes) {
  // Two interleaved channels of slow waves with a little noise.
  Bytes original;
  std::mt19937 rng(4);
  for (int i = 0; i < 6000; ++i) {
    original.push_back(static_cast<std::uint8_t>(128 + 100 * std::sin(i / 40.0) + rng() % 5));
    original.push_back(static_cast<std::uint8_t>(128 + 60 * std::cos(i / 17.0) + rng() % 3));
  }
  BitWriter w;
  w.put(1, 1);  // audio block
  w.put(0, 1);  // tables start from zero
  w.put(1, 2);  // two channels
  // Precode: 16 (repeat the last length) gets code 0, lengths 8 and 9 get 10 and 11.
  for (unsigned i = 0; i < 19; ++i) w.put(i == 16 ? 1 : i == 8 || i == 9 ? 2 : 0, 4);
  for (int channel = 0; channel < 2; ++channel) {
    // Deltas 0 to 254 get 8-bit codes, 255 and 256 9-bit ones.
    w.put(2, 2);
    for (unsigned left = 254; left > 0;) {
      if (left >= 3) {
        unsigned k = std::min(left, 6u);
        w.put(0, 1);
        w.put(k - 3, 2);
        left -= k;
      } else {
        w.put(2, 2);
        --left;
      }
    }
    w.put(3, 2);
    w.put(3, 2);
  }
  AudioPredictor channels[2];
  int channel_delta = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    std::uint8_t delta = audio_delta(channels[i % 2], channel_delta, original[i]);
    if (delta < 255)
      w.put(delta, 8);
    else
      w.put(510, 9);
  }
  Bytes stream = w.bytes();
  for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
    auto d = make_rar_decoder(RarVersion::v20, 0x100000, 512u << 20);
    ASSERT_TRUE(d);
    (*d)->start_file(original.size(), false);
    auto out = decode_in_pieces(**d, stream, piece, 4096, original.size());
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(*out == original);
  }
}

}  // namespace
}  // namespace qlb::codecs::tests
