// The state each DMS packing mode keeps from track to track.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../adaptive_huffman.hpp"
#include "../canonical_code.hpp"
#include "dms_bits.hpp"

namespace qlb::codecs::dms {

// Quick (256-byte ring), medium and deep (16 KiB rings) write into rings that
// only move on between tracks when a track keeps its state.
struct Ring {
  explicit Ring(std::size_t size) : bytes(size, 0), mask(size - 1) {}
  std::vector<unsigned char> bytes;
  std::size_t mask;
  std::size_t pos = 0;
  void reset() {
    std::fill(bytes.begin(), bytes.end(), 0);
    pos = 0;
  }
};

using Result = std::expected<void, std::string>;

Result unpack_quick(Bits& in, Ring& ring, std::span<unsigned char> out);
Result unpack_medium(Bits& in, Ring& ring, std::span<unsigned char> out);

// Deep: LZ77 over an adaptive Huffman code of 314 symbols.
using DeepTree = detail::AdaptiveHuffmanTree;
Result unpack_deep(Bits& in, Ring& ring, DeepTree& tree, std::span<unsigned char> out);

// Heavy: static canonical Huffman codes, kept between tracks unless new ones come.
struct HeavyCode {
  std::vector<unsigned char> lengths;
  std::optional<unsigned> only;  // a code of one symbol that takes no bits
  bool build(std::vector<unsigned char> l);
  std::optional<unsigned> decode(Bits& in) const;
  detail::CanonicalCode code;
};
struct HeavyState {
  HeavyState() : ring1(4096), ring2(8192) {}
  Ring ring1, ring2;
  HeavyCode literals, offsets;
  bool have_tables = false;
  std::uint32_t last_offset1 = 0xFFFFFFFF, last_offset2 = 0;  // never reset between tracks
};
Result unpack_heavy(Bits& in, HeavyState& state, bool heavy2, bool new_tables, std::span<unsigned char> out);

// The run-length stage: 0x90 N c is N copies of c, 0x90 0 a literal 0x90,
// 0x90 0xFF c hi lo (hi * 256 + lo) copies of c.
Result unrle(std::span<const unsigned char> in, std::span<unsigned char> out);

}  // namespace qlb::codecs::dms
