#include "ace_huffman.hpp"

#include <algorithm>
#include <utility>

namespace qlb::codecs::ace {
namespace {

// Sorts widths in descending order, carrying the symbols along. The archiver's
// quicksort is not stable, and which of two equal widths gets the shorter code
// depends on where this partitioning leaves them, so it is followed step by step.
void sort_descending(std::vector<std::uint8_t>& keys, std::vector<std::uint16_t>& symbols, int left, int right) {
  auto swap_at = [&](int a, int b) {
    std::swap(keys[a], keys[b]);
    std::swap(symbols[a], symbols[b]);
  };
  int lo = left;
  int hi = right;
  const std::uint8_t pivot = keys[right];
  for (;;) {
    while (lo <= right && keys[lo] > pivot) ++lo;
    while (hi >= left && keys[hi] < pivot) --hi;
    if (lo <= hi) {
      swap_at(lo, hi);
      ++lo;
      --hi;
    }
    if (lo >= hi) break;
  }
  if (left < hi) {
    if (left < hi - 1) {
      sort_descending(keys, symbols, left, hi);
    } else if (keys[left] < keys[hi]) {
      swap_at(left, hi);
    }
  }
  if (right > lo) {
    if (lo < right - 1) {
      sort_descending(keys, symbols, lo, right);
    } else if (keys[lo] < keys[right]) {
      swap_at(lo, right);
    }
  }
}

}  // namespace

std::expected<Tree, std::string> Tree::from_widths(std::vector<std::uint8_t> widths, unsigned max_width) {
  const std::size_t count = widths.size();
  std::vector<std::uint8_t> sorted = widths;
  std::vector<std::uint16_t> symbols(count);
  for (std::size_t i = 0; i < count; ++i) symbols[i] = static_cast<std::uint16_t>(i);
  if (count > 1) sort_descending(sorted, symbols, 0, static_cast<int>(count) - 1);

  std::size_t used = 0;
  while (used < count && sorted[used] != 0) ++used;
  // A tree of one symbol (or none) still gives that symbol a one-bit code.
  if (used < 2 && count > 0) {
    widths[symbols[0]] = 1;
    if (used == 0) used = 1;
  }

  Tree tree;
  tree.max_width_ = max_width;
  tree.table_.assign(std::size_t{1} << max_width, kHole);
  std::size_t filled = 0;
  for (std::size_t i = used; i-- > 0;) {
    if (sorted[i] > max_width) return std::unexpected(std::string("damaged data (a code is too long)"));
    std::size_t repeat = std::size_t{1} << (max_width - sorted[i]);
    if (filled + repeat > tree.table_.size()) return std::unexpected(std::string("damaged data (the codes overflow)"));
    for (std::size_t k = 0; k < repeat; ++k) tree.table_[filled + k] = symbols[i];
    filled += repeat;
  }
  tree.widths_ = std::move(widths);
  return tree;
}

std::expected<Tree, std::string> Tree::read(BitReader& bits, unsigned max_width, unsigned symbols) {
  constexpr unsigned kWidthWidthBits = 3;
  constexpr unsigned kMaxWidthWidth = 7;
  unsigned count = bits.read(9) + 1;
  if (count > symbols + 1) count = symbols + 1;
  const unsigned lower = bits.read(4);
  const unsigned upper = bits.read(4);

  std::vector<std::uint8_t> width_widths(upper + 1);
  for (auto& w : width_widths) w = static_cast<std::uint8_t>(bits.read(kWidthWidthBits));
  auto width_tree = from_widths(std::move(width_widths), kMaxWidthWidth);
  if (!width_tree) return std::unexpected(width_tree.error());

  std::vector<std::uint8_t> widths;
  widths.reserve(count);
  while (widths.size() < count) {
    if (bits.failed()) return std::unexpected(bits.failure());
    std::uint16_t symbol = width_tree->decode(bits);
    if (symbol == kHole) return std::unexpected(std::string("damaged data (a width code is unknown)"));
    if (symbol < upper) {
      widths.push_back(static_cast<std::uint8_t>(symbol));
    } else {
      std::size_t zeros = bits.read(4) + 4;
      zeros = std::min<std::size_t>(zeros, count - widths.size());
      widths.insert(widths.end(), zeros, 0);
    }
  }
  if (upper > 0) {
    for (std::size_t i = 1; i < widths.size(); ++i)
      widths[i] = static_cast<std::uint8_t>((widths[i] + widths[i - 1]) % upper);
  }
  for (auto& w : widths)
    if (w > 0) w = static_cast<std::uint8_t>(w + lower);
  if (bits.failed()) return std::unexpected(bits.failure());
  return from_widths(std::move(widths), max_width);
}

}  // namespace qlb::codecs::ace
