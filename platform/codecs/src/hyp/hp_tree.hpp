// The adaptive Huffman code of HYP's HP method. Nodes are numbered from the root
// in order of falling weight (the sibling property), so counting one more use of a
// node is a swap with the first node of its weight followed by a step to the
// parent. A leaf is added by splitting the last, lightest node. The tree lives in
// fixed arrays: a stream that asks for more leaves than they hold, or whose tree no
// longer hangs together, is refused instead of writing past them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qlb::codecs::hyp {

class HpTree {
 public:
  static constexpr unsigned kNodes = 6402;
  // Symbols are the special codes and the position-table slots promoted to leaves.
  static constexpr unsigned kSymbols = 8393;
  // Weights stop growing here; the method never halves them.
  static constexpr unsigned kWeightCap = 4096;

  // Starts over with the leaves 0 .. symbols-1, each of weight 1.
  bool reset(unsigned symbols);
  // Adds a leaf of weight 1 for `symbol`; false when the tree is full or damaged.
  bool add_leaf(unsigned symbol);
  // Counts one more use of `symbol`'s leaf.
  bool count(unsigned symbol) { return symbol < kSymbols && bump(leaf_of_[symbol]); }

  // The bits that lead from the root to `symbol`'s leaf, first step first (what an
  // encoder writes; the tests write streams with it).
  std::vector<unsigned> code_of(unsigned symbol) const;

  // Walks from the root, one bit per step, and counts the use of the leaf it ends on.
  template <typename NextBit>
  std::optional<unsigned> decode(NextBit&& next_bit) {
    unsigned node = 0;
    for (unsigned depth = 0; depth <= used_; ++depth) {
      const std::uint16_t c = child_[node];
      if (c & kLeaf) {
        const unsigned symbol = c & ~kLeaf;
        if (!count(symbol)) return std::nullopt;
        return symbol;
      }
      node = c + next_bit();
      if (node >= used_) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::uint16_t kLeaf = 0x8000;

  bool bump(unsigned node);
  void swap_nodes(unsigned a, unsigned b);
  void link(unsigned at, std::uint16_t child);

  // An internal node holds the first of its two adjacent children, a leaf its symbol.
  std::array<std::uint16_t, kNodes> child_{};
  std::array<std::uint16_t, kNodes> parent_{};
  std::array<std::uint16_t, kNodes> weight_{};
  // For each weight, the lowest-numbered node that may still carry it.
  std::array<std::uint16_t, kWeightCap + 1> first_of_weight_{};
  std::array<std::uint16_t, kSymbols> leaf_of_{};
  unsigned used_ = 0;
};

}  // namespace qlb::codecs::hyp
