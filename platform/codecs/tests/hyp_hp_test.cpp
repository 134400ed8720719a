// HYP's HP decoder on the packed data of the sample members, pulled in pieces,
// cut short and bit-flipped, and on streams that say nonsense in their first bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
