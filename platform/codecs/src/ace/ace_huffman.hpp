// ACE's Huffman trees. A tree is sent as a list of code widths, itself coded
// with a small width tree and a delta-and-run scheme; codes are then handed out
// shortest first over the symbols in the order a particular quicksort leaves
// them, so equal widths must be ordered exactly as that sort orders them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ace_bits.hpp"

namespace qlb::codecs::ace {

class Tree {
 public:
  static constexpr std::uint16_t kHole = 0xFFFF;

  // From one width per symbol; fails when a width is too wide or the codes overflow.
  static std::expected<Tree, std::string> from_widths(std::vector<std::uint8_t> widths, unsigned max_width);
  // Reads the width list of a tree over at most `symbols` + 1 symbols.
  static std::expected<Tree, std::string> read(BitReader& bits, unsigned max_width, unsigned symbols);

  // The next symbol, or kHole for bits no code covers.
  std::uint16_t decode(BitReader& bits) const {
    std::uint16_t symbol = table_[bits.peek(max_width_)];
    if (symbol != kHole) bits.skip(widths_[symbol]);
    return symbol;
  }

 private:
  std::vector<std::uint16_t> table_;
  std::vector<std::uint8_t> widths_;
  unsigned max_width_ = 0;
};

}  // namespace qlb::codecs::ace
