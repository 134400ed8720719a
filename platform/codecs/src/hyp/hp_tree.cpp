#include "hp_tree.hpp"

#include <algorithm>
#include <utility>

namespace qlb::codecs::hyp {

bool HpTree::reset(unsigned symbols) {
  first_of_weight_.fill(0);
  child_[0] = kLeaf;  // symbol 0
  parent_[0] = 0;
  weight_[0] = 1;
  leaf_of_[0] = 0;
  used_ = 1;
  for (unsigned s = 1; s < symbols; ++s)
    if (!add_leaf(s)) return false;
  return true;
}

bool HpTree::add_leaf(unsigned symbol) {
  if (symbol >= kSymbols || used_ + 2 > kNodes) return false;
  const unsigned split = used_ - 1;
  const std::uint16_t old = child_[split];
  // The last node of a sound tree is always a leaf: it has the smallest weight.
  if (!(old & kLeaf)) return false;
  const auto n = static_cast<std::uint16_t>(used_);
  parent_[n] = parent_[n + 1] = static_cast<std::uint16_t>(split);
  child_[n] = old;
  weight_[n] = weight_[split];
  leaf_of_[old & ~kLeaf] = n;
  child_[n + 1] = static_cast<std::uint16_t>(kLeaf | symbol);
  weight_[n + 1] = 1;
  leaf_of_[symbol] = static_cast<std::uint16_t>(n + 1);
  child_[split] = n;
  used_ += 2;
  return bump(split);
}

std::vector<unsigned> HpTree::code_of(unsigned symbol) const {
  std::vector<unsigned> bits;
  unsigned node = leaf_of_[symbol];
  while (node != 0 && bits.size() < used_) {
    const unsigned parent = parent_[node];
    bits.push_back(node - child_[parent]);
    node = parent;
  }
  std::reverse(bits.begin(), bits.end());
  return bits;
}

bool HpTree::bump(unsigned node) {
  // A walk to the root is never longer than the tree; one that is means damage.
  for (unsigned steps = 0; steps < used_ && node < used_; ++steps) {
    const unsigned w = weight_[node];
    if (w >= kWeightCap) return true;
    if (w == 0) return false;
    const unsigned first = first_of_weight_[w];
    if (first >= used_) return false;
    first_of_weight_[w] = static_cast<std::uint16_t>(first + 1);
    if (first != node) swap_nodes(node, first);
    ++weight_[first];
    if (first == 0) return true;
    node = parent_[first];
  }
  return false;
}

void HpTree::swap_nodes(unsigned a, unsigned b) {
  const std::uint16_t from_a = child_[a];
  const std::uint16_t from_b = child_[b];
  child_[a] = from_b;
  child_[b] = from_a;
  link(b, from_a);
  link(a, from_b);
}

void HpTree::link(unsigned at, std::uint16_t child) {
  if (child & kLeaf) {
    leaf_of_[child & ~kLeaf] = static_cast<std::uint16_t>(at);
  } else {
    parent_[child] = parent_[child + 1] = static_cast<std::uint16_t>(at);
  }
}

}  // namespace qlb::codecs::hyp
