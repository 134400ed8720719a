// HYP's HP decoder on the packed data of the sample members, pulled in pieces,
// cut short and bit-flipped, and on streams that say nonsense in their first bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "hyp/hp_tree.hpp"
#include "quillbark/codecs/hyp_hp.hpp"
#include "test_support.hpp"

namespace qlb::codecs::tests {
namespace {

using test_support::crc32_of;

constexpr unsigned kVersion = 0x25;  // the version byte of both samples

struct Packed {
  std::string data;
  std::uint64_t size;
};

// One member's packed bytes, by the header layout: 22 fixed bytes, then the name.
Packed member_data(const std::string& archive, std::size_t header_at) {
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(archive[header_at + at + k]);
    return v;
  };
  const std::size_t data_at = header_at + 22 + static_cast<unsigned char>(archive[header_at + 21]);
  return {archive.substr(data_at, le32(4)), le32(8)};
}

// Hands out at most `piece` bytes per pull, so a block's bits straddle many pulls.
std::expected<std::string, std::string> decode(const std::string& packed, std::uint64_t size, std::size_t piece = 4096,
                                               unsigned version = kVersion) {
  std::size_t at = 0;
  ByteSource in = [&](std::span<unsigned char> buffer) -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min({piece, buffer.size(), packed.size() - at});
    std::copy_n(packed.data() + at, n, buffer.data());
    at += n;
    return n;
  };
  std::string out;
  ByteSink sink = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
    out.append(bytes.data(), bytes.size());
    return {};
  };
  HypHpDecoder decoder(version);
  if (auto done = decoder.decode(in, sink, size); !done) return std::unexpected(done.error());
  return out;
}

Packed license() {
  auto path = test_support::fixture("hyp/unarcrs_license.hyp");
  return path.empty() ? Packed{} : member_data(test_support::read_file(path), 0);
}

TEST(HypHp, DecodesTheSampleMembersWhateverThePieces) {
  QLB_FIXTURE(license_path, "hyp/unarcrs_license.hyp");
  QLB_FIXTURE(stored_path, "hyp/unarcrs_stored.hyp");
  const Packed text = license();
  ASSERT_EQ(text.data.size(), 4140u);
  // Member B of the stored sample sits after A's 22 + 1 + 3 bytes.
  const Packed b = member_data(test_support::read_file(stored_path), 26);
  ASSERT_EQ(b.data.size(), 10u);
  for (std::size_t piece : {1, 7, 4096}) {
    SCOPED_TRACE(piece);
    auto out = decode(text.data, text.size, piece);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size(), 11357u);
    EXPECT_EQ(crc32_of(*out), 0x7B5D04BCu);
    auto twelve = decode(b.data, b.size, piece);
    ASSERT_TRUE(twelve) << twelve.error();
    EXPECT_EQ(*twelve, "aaaaaaaaaaaa\r\n");
  }
}

// The samples end with the end marker's count, which the decoder never needs: a cut
// that takes only it away still decodes (the archive's checksum tells), any other fails.
TEST(HypHp, CutsEndEarly) {
  QLB_FIXTURE(path, "hyp/unarcrs_license.hyp");
  const Packed text = license();
  const std::size_t whole = text.data.size();
  // Cuts all through the stream, and every one of its last bytes.
  for (std::size_t keep = 0; keep < whole; keep = keep + 16 < whole ? keep + 37 : keep + 1) {
    auto out = decode(text.data.substr(0, keep), text.size);
    if (keep + 2 >= whole && out) continue;
    ASSERT_FALSE(out) << "cut to " << keep;
    ASSERT_EQ(out.error(), "damaged data (it ends early)") << "cut to " << keep;
  }
}

// A flipped bit derails the tables; whatever follows, the decoder ends, within the size.
TEST(HypHp, FlippedBitsEndWithinTheSize) {
  QLB_FIXTURE(path, "hyp/unarcrs_license.hyp");
  const Packed text = license();
  std::size_t failed = 0, tried = 0;
  for (std::size_t at = 0; at < text.data.size(); at += 41) {
    std::string flipped = text.data;
    flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
    // The older parameters read the same bits another way: also an ending.
    for (unsigned version : {kVersion, 0x30u}) {
      auto out = decode(flipped, text.size, 4096, version);
      ++tried;
      if (!out) {
        ++failed;
        EXPECT_TRUE(out.error().starts_with("damaged data (")) << out.error();
      } else {
        EXPECT_EQ(out->size(), text.size);
      }
    }
  }
  EXPECT_GT(failed, tried / 2);
}

// Writes HP streams of version 2.5 from bytes and near pairs, keeping the same tree
// and ranked table the decoder keeps, so a test can fill the string table.
class StreamWriter {
 public:
  void start_block(unsigned count) {
    bits(count, 13);
    reach_ = (156 * (count - 255)) / 7936 / 2 + 2;
    near_end_ = 8 + reach_ + 1;
    base_ = near_end_ + 3;
    ASSERT_TRUE(tree_.reset(base_));
    for (unsigned k = 0; k < 8191; ++k) {
      value_[base_ + k] = static_cast<std::uint16_t>(k);
      uses_[base_ + k] = 0;
    }
    edge_ = {base_ + 255, base_, base_, base_};
    p_ = first_;
  }
  // A byte (below 256) or the pair of entries ending at `v`, from the ranked table.
  void ranked(unsigned v) {
    move_on();
    unsigned slot = base_;
    while (value_[slot] != v) ++slot;
    if (slot < edge_[3]) {
      symbol(slot);
    } else {
      unsigned k = 2;
      while (!(edge_[k + 1] <= slot && slot <= edge_[k])) --k;
      symbol(near_end_ + k);
      rank(slot - edge_[k + 1], edge_[k] - edge_[k + 1]);
      count_use(slot);
    }
    ++p_;
  }
  // The pair of entries ending `back` entries before this one.
  void near(unsigned back) {
    move_on();
    symbol(8 + back);
    ++p_;
  }
  // After a full block the next one starts past the entries carried over.
  void full_block_kept(unsigned kept) { first_ = 255 + kept; }
  std::string finish() {
    bits(255, 13);
    return out_;
  }

 private:
  void move_on() {
    if (p_ > reach_ + 255) edge_[0] = p_ + base_ - reach_;
  }
  void symbol(unsigned s) {
    for (unsigned b : tree_.code_of(s)) bits(b, 1);
    ASSERT_TRUE(tree_.count(s));
  }
  // The decoder reads a rank least significant bit first, until one more 1 would pass `last`.
  void rank(unsigned r, unsigned last) {
    for (unsigned j = 0;; ++j) {
      bits((r >> j) & 1, 1);
      const unsigned probe = 2u << j;
      if (((r & (probe - 1)) | probe) > last) return;
    }
  }
  void count_use(unsigned slot) {
    const unsigned front = edge_[uses_[slot] + 1];
    std::swap(value_[slot], value_[front]);
    if (uses_[front] == 2) {
      ASSERT_TRUE(tree_.add_leaf(edge_[3]));
      ASSERT_TRUE(tree_.count(edge_[3]));
      ++edge_[3];
      return;
    }
    edge_[++uses_[front]] = front + 1;
  }
  void bits(unsigned v, unsigned n) {
    for (unsigned k = 0; k < n; ++k, ++filled_) {
      if (filled_ % 8 == 0) out_.push_back('\0');
      if ((v >> k) & 1) out_.back() = static_cast<char>(out_.back() | (1 << (filled_ % 8)));
    }
  }

  codecs::hyp::HpTree tree_;
  std::array<std::uint16_t, codecs::hyp::HpTree::kSymbols> value_{}, uses_{};
  std::array<unsigned, 4> edge_{};
  unsigned reach_ = 0, near_end_ = 0, base_ = 0, first_ = 255, p_ = 255;
  std::string out_;
  std::size_t filled_ = 0;
};

// A block that fills the table carries its last entries, and what they are built
// from, into the next one: a pair there that ends on them gives their old strings.
TEST(HypHp, AFullTableCarriesItsLastEntriesOver) {
  StreamWriter w;
  std::string expected;
  w.start_block(8191);
  std::vector<std::string> text;  // the string of each entry of the first block
  for (unsigned p = 255; p < 8190; ++p) {
    const char c = static_cast<char>("Apache License, Version 2.0\n"[p % 28] + (p % 97 == 0 ? 1 : 0));
    w.ranked(static_cast<unsigned char>(c));
    text.emplace_back(1, c);
  }
  // The last entry is the pair ending at 1650, which the next block writes over: kept
  // with it are 1649 and 1650, moved to 255 and 256, and 6843 to 8190 after them.
  w.ranked(1650);
  text.push_back(text[1649 - 255] + text[1650 - 255]);
  for (const auto& t : text) expected += t;
  w.full_block_kept(1350);
  w.start_block(1700);
  w.near(1);  // the old entries 8189 and 8190
  expected += text[8189 - 255] + text[8190 - 255];
  w.ranked('!');
  expected += '!';
  w.near(2);  // the old entry 8190 and the pair just written
  expected += text[8190 - 255] + text[8189 - 255] + text[8190 - 255];
  for (unsigned p = 1608; p < 1700; ++p) {
    w.ranked(static_cast<unsigned char>('a' + p % 26));
    expected += static_cast<char>('a' + p % 26);
  }
  const std::string packed = w.finish();
  for (std::size_t piece : {5, 4096}) {
    auto out = decode(packed, expected.size(), piece);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, expected);
  }
}

TEST(HypHp, NonsenseInTheFirstBitsIsNamed) {
  struct Case {
    std::string packed;
    const char* error;
  };
  const Case cases[] = {
      {"", "damaged data (it ends early)"},
      {"\x01", "damaged data (it ends early)"},
      // The count 255 (bits least significant first) is the end marker.
      {std::string("\xFF\x00", 2), "damaged data (its end comes before all its bytes)"},
      // A count below the first entry's place adds nothing.
      {std::string("\x64\x00", 2), "damaged data (a block holds no entries)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto out = decode(c.packed, 10);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
  }
  auto nothing = decode("", 0);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_TRUE(nothing->empty());
}

}  // namespace
}  // namespace qlb::codecs::tests
