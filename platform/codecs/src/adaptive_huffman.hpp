// LHarc's adaptive Huffman tree over 314 symbols (256 bytes and 58 match lengths),
// shared by -lh1- and DMS's deep mode: every symbol starts with a count of one, a
// decoded symbol's count goes up and the nodes are kept ordered by count, and all
// counts are halved and the tree rebuilt when the root reaches 0x8000. The tree
// is walked one bit at a time by its user, whose bit reader it leaves alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace qlb::codecs::detail {

class AdaptiveHuffmanTree {
 public:
  static constexpr unsigned kSymbols = 314;

  AdaptiveHuffmanTree() { reset(); }

  void reset() {
    for (unsigned i = 0; i < kSymbols; ++i) {
      freq_[i] = 1;
      son_[i] = i + kNodes;
      parent_[i + kNodes] = i;
    }
    for (unsigned i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      parent_[i] = parent_[i + 1] = j;
    }
    freq_[kNodes] = 0xFFFF;  // a guard above the root for the search in update()
    parent_[kRoot] = 0;
  }

  // The walk: from root(), take child(node, bit) until is_leaf(node), then take(node).
  unsigned root() const { return son_[kRoot]; }
  bool is_leaf(unsigned node) const { return node >= kNodes; }
  unsigned child(unsigned node, unsigned bit) const { return son_[node + bit]; }
  // The symbol of the leaf the walk reached, counted (which may reshape the tree).
  unsigned take(unsigned leaf) {
    const unsigned symbol = leaf - kNodes;
    update(symbol);
    return symbol;
  }

 private:
  static constexpr unsigned kNodes = 2 * kSymbols - 1;  // leaves are marked by son >= kNodes
  static constexpr unsigned kRoot = kNodes - 1;
  static constexpr std::uint32_t kMaxFreq = 0x8000;

  // Collects the leaves with halved counts, then pairs them up again in order.
  void rebuild() {
    unsigned j = 0;
    for (unsigned i = 0; i < kNodes; ++i) {
      if (son_[i] >= kNodes) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (unsigned i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
      const std::uint32_t f = freq_[i] + freq_[i + 1];
      freq_[n] = f;
      unsigned k = n;
      while (k > 0 && f < freq_[k - 1]) --k;
      std::copy_backward(freq_.begin() + k, freq_.begin() + n, freq_.begin() + n + 1);
      freq_[k] = f;
      std::copy_backward(son_.begin() + k, son_.begin() + n, son_.begin() + n + 1);
      son_[k] = i;
    }
    for (unsigned i = 0; i < kNodes; ++i) {
      const unsigned k = son_[i];
      parent_[k] = i;
      if (k < kNodes) parent_[k + 1] = i;
    }
  }

  void update(unsigned symbol) {
    if (freq_[kRoot] == kMaxFreq) rebuild();
    unsigned c = parent_[symbol + kNodes];
    do {
      const std::uint32_t k = ++freq_[c];
      unsigned l = c + 1;
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        --l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        const unsigned i = son_[c];
        parent_[i] = l;
        if (i < kNodes) parent_[i + 1] = l;
        const unsigned j = son_[l];
        son_[l] = i;
        parent_[j] = c;
        if (j < kNodes) parent_[j + 1] = c;
        son_[c] = j;
        c = l;
      }
      c = parent_[c];
    } while (c != 0);
  }

  std::array<std::uint32_t, kNodes + 1> freq_{};
  std::array<unsigned, kNodes> son_{};
  std::array<unsigned, kNodes + kSymbols> parent_{};
};

}  // namespace qlb::codecs::detail
