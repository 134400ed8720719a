// LHarc's -lh1-: literals and match lengths under an adaptive Huffman code that
// is rebuilt as symbols come (the tree keeps its nodes ordered by frequency and
// halves all counts when the root reaches 0x8000), match positions under a fixed
// code for their upper six bits and six plain bits below, over a 4 KiB window
// that starts filled with spaces.
#include <array>
#include <memory>

#include "adaptive_huffman.hpp"
#include "lz_window.hpp"
#include "packed_damage.hpp"
#include "pull_reader.hpp"
#include "quillbark/codecs/lzh.hpp"

namespace qlb::codecs {
namespace {

constexpr unsigned kWindowBits = 12;
constexpr unsigned kMaxMatch = 60;
constexpr unsigned kThreshold = 3;
constexpr unsigned kSymbols = 256 + kMaxMatch - kThreshold + 1;  // 314
static_assert(kSymbols == detail::AdaptiveHuffmanTree::kSymbols);

// A symbol under the adaptive code, its bits read one at a time.
std::expected<unsigned, std::string> decode_symbol(detail::AdaptiveHuffmanTree& tree, detail::PullReader& r) {
  unsigned c = tree.root();
  while (!tree.is_leaf(c)) {
    auto bit = r.bits_msb(1);
    if (!bit) return std::unexpected(bit.error());
    c = tree.child(c, *bit);
  }
  return tree.take(c);
}

// The fixed code of a position's upper six bits: one code of 3 bits, three of 4,
// eight of 5, twelve of 6, twenty-four of 7 and sixteen of 8.
struct PositionCode {
  PositionCode() {
    const unsigned counts[] = {1, 3, 8, 12, 24, 16};
    unsigned symbol = 0, code = 0;
    for (unsigned len = 3, k = 0; len <= 8; ++len, ++k) {
      for (unsigned n = 0; n < counts[k]; ++n, ++symbol, ++code) {
        // Every 8-bit prefix of this code maps to the symbol.
        unsigned spread = 1u << (8 - len);
        for (unsigned s = 0; s < spread; ++s) {
          upper[(code << (8 - len)) + s] = static_cast<unsigned char>(symbol);
          length[(code << (8 - len)) + s] = static_cast<unsigned char>(len);
        }
      }
      code <<= 1;
    }
  }
  std::array<unsigned char, 256> upper{};
  std::array<unsigned char, 256> length{};
};

}  // namespace

std::expected<void, std::string> lh1_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                            const std::string& entry) {
  auto damaged = [&](const char* why) { return detail::packed_damage(entry, why); };
  static const PositionCode positions;
  auto reader = std::make_unique<detail::PullReader>(in);
  auto tree = std::make_unique<detail::AdaptiveHuffmanTree>();
  detail::LzWindow window(out, kWindowBits, size);
  auto& r = *reader;
  while (!window.full()) {
    auto c = decode_symbol(*tree, r);
    if (!c) return std::unexpected(c.error());
    if (r.overrun()) return damaged("it ends early");
    if (*c < 256) {
      if (auto w = window.put(static_cast<char>(*c)); !w) return w;
      continue;
    }
    unsigned length = *c - 256 + kThreshold;
    // Eight bits are looked at; the code takes 3 to 8 of them and the rest belong to the low part.
    auto first = r.bits_msb(3);
    if (!first) return std::unexpected(first.error());
    unsigned prefix = *first, have = 3;
    while (have < 8 && positions.length[prefix << (8 - have)] > have) {
      auto b = r.bits_msb(1);
      if (!b) return std::unexpected(b.error());
      prefix = (prefix << 1) | *b;
      ++have;
    }
    unsigned upper = positions.upper[prefix << (8 - have)];
    auto low = r.bits_msb(6);
    if (!low) return std::unexpected(low.error());
    if (r.overrun()) return damaged("it ends early");
    if (auto w = window.copy_back((upper << 6) | *low, length); !w) return w;
  }
  return window.flush();
}

}  // namespace qlb::codecs
