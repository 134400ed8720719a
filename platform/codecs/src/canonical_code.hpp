// A canonical prefix code (shorter codes first, ties by symbol) decoded one bit at
// a time by counting the codes of each length, as the Amiga LZX and DMS heavy
// decoders read theirs: no lookup table is built, so a code holds only its
// symbols, and the bit reader is the decoder's own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qlb::codecs::detail {

class CanonicalCode {
 public:
  static constexpr unsigned kMaxLength = 16;

  // False for a length over 16 or for more codes than there are bit patterns; a
  // set of no codes at all is built (and decodes nothing).
  bool build(std::span<const unsigned char> lengths) {
    counts_.fill(0);
    symbols_.clear();
    for (const unsigned char len : lengths) {
      if (len > kMaxLength) return false;
      ++counts_[len];
    }
    counts_[0] = 0;
    std::int64_t room = 1;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
      room = room * 2 - counts_[len];
      if (room < 0) return false;
    }
    for (unsigned len = 1; len <= kMaxLength; ++len)
      for (std::size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] == len) symbols_.push_back(static_cast<std::uint16_t>(i));
    return true;
  }

  bool empty() const { return symbols_.empty(); }
  void clear() { symbols_.clear(); }

  // The next symbol, or none for a bit pattern no symbol has; `bits.bit()` gives
  // the next bit of the stream.
  template <class Bits>
  std::optional<unsigned> decode(Bits& bits) const {
    std::uint32_t code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
      code |= bits.bit();
      const std::uint32_t count = counts_[len];
      if (code - first < count) return symbols_[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return std::nullopt;
  }

 private:
  std::array<std::uint32_t, kMaxLength + 1> counts_{};
  std::vector<std::uint16_t> symbols_;
};

}  // namespace qlb::codecs::detail
