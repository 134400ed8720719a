// LHarc's -lh1-: literals and match lengths under an adaptive Huffman code that
// is rebuilt as symbols come (the tree keeps its nodes ordered by frequency and
// halves all counts when the root reaches 0x8000), match positions under a fixed
// code for their upper six bits and six plain bits below, over a 4 KiB window
// that starts filled with spaces.
#include <array>
#include <cstring>
#include <memory>

#include "lz_window.hpp"
#include "pull_reader.hpp"
#include "quillbark/codecs/lzh.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::codecs {
namespace {

constexpr unsigned kWindowBits = 12;
constexpr unsigned kMaxMatch = 60;
constexpr unsigned kThreshold = 3;
constexpr unsigned kSymbols = 256 + kMaxMatch - kThreshold + 1;  // 314
constexpr unsigned kTable = kSymbols * 2 - 1;                    // nodes; leaves are marked by son >= kTable
constexpr unsigned kRoot = kTable - 1;
constexpr unsigned kMaxFreq = 0x8000;

class AdaptiveTree {
 public:
  AdaptiveTree() {
    for (unsigned i = 0; i < kSymbols; ++i) {
      freq_[i] = 1;
      son_[i] = i + kTable;
      parent_[i + kTable] = i;
    }
    for (unsigned i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      parent_[i] = parent_[i + 1] = j;
    }
    freq_[kTable] = 0xFFFF;  // a guard above the root for the search in update()
    parent_[kRoot] = 0;
  }

  std::expected<unsigned, std::string> decode(detail::PullReader& r) {
    unsigned c = son_[kRoot];
    while (c < kTable) {
      auto bit = r.bits_msb(1);
      if (!bit) return std::unexpected(bit.error());
      c = son_[c + *bit];
    }
    c -= kTable;
    update(c);
    return c;
  }

 private:
  void rebuild() {
    // Collect the leaves with halved counts, then pair them up again in order.
    unsigned j = 0;
    for (unsigned i = 0; i < kTable; ++i) {
      if (son_[i] >= kTable) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (unsigned i = 0, n = kSymbols; n < kTable; i += 2, ++n) {
      unsigned f = freq_[i] + freq_[i + 1];
      freq_[n] = f;
      unsigned k = n;
      while (k > 0 && f < freq_[k - 1]) --k;
      std::memmove(&freq_[k + 1], &freq_[k], (n - k) * sizeof(freq_[0]));
      freq_[k] = f;
      std::memmove(&son_[k + 1], &son_[k], (n - k) * sizeof(son_[0]));
      son_[k] = i;
    }
    for (unsigned i = 0; i < kTable; ++i) {
      unsigned k = son_[i];
      parent_[k] = i;
      if (k < kTable) parent_[k + 1] = i;
    }
  }

  void update(unsigned symbol) {
    if (freq_[kRoot] == kMaxFreq) rebuild();
    unsigned c = parent_[symbol + kTable];
    do {
      unsigned k = ++freq_[c];
      unsigned l = c + 1;
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        --l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        unsigned i = son_[c];
        parent_[i] = l;
        if (i < kTable) parent_[i + 1] = l;
        unsigned j = son_[l];
        son_[l] = i;
        parent_[j] = c;
        if (j < kTable) parent_[j + 1] = c;
        son_[c] = j;
        c = l;
      }
      c = parent_[c];
    } while (c != 0);
  }

  std::array<unsigned, kTable + 1> freq_{};
  std::array<unsigned, kTable> son_{};
  std::array<unsigned, kTable + kSymbols> parent_{};
};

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
  auto damaged = [&](const char* why) {
    return std::unexpected(qlb::format("The packed data of '{}' is damaged ({})", entry, why));
  };
  static const PositionCode positions;
  auto reader = std::make_unique<detail::PullReader>(in);
  auto tree = std::make_unique<AdaptiveTree>();
  detail::LzWindow window(out, kWindowBits, size);
  auto& r = *reader;
  while (!window.full()) {
    auto c = tree->decode(r);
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
