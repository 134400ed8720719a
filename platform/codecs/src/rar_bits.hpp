// Most-significant-bit-first reading, as every RAR version packs its codes, over an
// input stage (the compressed stream) or over a span (a filter record), and the
// canonical prefix codes built from the code lengths RAR transmits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "input_stage.hpp"

namespace qlb::codecs::detail {

class RarBitInput {
 public:
  explicit RarBitInput(InputStage& stage) : stage_(stage) {}

  // The next 16 bits, left-aligned as the codes are; zeros past the end.
  std::uint32_t peek16() const {
    std::uint32_t v = std::uint32_t{stage_.peek_byte(0)} << 16 | std::uint32_t{stage_.peek_byte(1)} << 8 |
                      stage_.peek_byte(2);
    return (v >> (8 - bit_)) & 0xFFFF;
  }
  void drop(unsigned n) {
    bit_ += n;
    stage_.skip(bit_ >> 3);
    bit_ &= 7;
  }
  // n <= 16.
  std::uint32_t bits(unsigned n) {
    std::uint32_t v = peek16() >> (16 - n);
    drop(n);
    return v;
  }
  void align() {
    if (bit_ != 0) drop(8 - bit_);
  }
  void reset() { bit_ = 0; }
  unsigned bit_offset() const { return bit_; }
  void set_bit_offset(unsigned b) { bit_ = b; }
  // Bits still staged.
  std::size_t remaining() const {
    std::size_t staged = stage_.available() * 8;
    return staged > bit_ ? staged - bit_ : 0;
  }

 private:
  InputStage& stage_;
  unsigned bit_ = 0;
};

class RarSpanBits {
 public:
  explicit RarSpanBits(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint32_t peek16() const {
    std::size_t at = pos_ >> 3;
    std::uint32_t v = std::uint32_t{byte(at)} << 16 | std::uint32_t{byte(at + 1)} << 8 | byte(at + 2);
    return (v >> (8 - (pos_ & 7))) & 0xFFFF;
  }
  std::uint32_t bits(unsigned n) {
    std::uint32_t v = peek16() >> (16 - n);
    pos_ += n;
    if (pos_ > data_.size() * 8) overrun_ = true;
    return v;
  }
  // RAR's variable-length numbers in filter records: two bits say whether 4, 8, 16
  // or 32 bits follow (an 8-bit form with its high nibble clear stands for a small
  // negative number).
  std::uint32_t number() {
    std::uint32_t v = peek16();
    switch (v & 0xC000) {
      case 0:
        pos_ += 6;
        return (v >> 10) & 0x0F;
      case 0x4000:
        if ((v & 0x3C00) == 0) {
          pos_ += 14;
          return 0xFFFFFF00u | ((v >> 2) & 0xFF);
        }
        pos_ += 10;
        return (v >> 6) & 0xFF;
      case 0x8000:
        pos_ += 2;
        return bits(16);
      default: {
        pos_ += 2;
        std::uint32_t hi = bits(16);
        return hi << 16 | bits(16);
      }
    }
  }
  bool overrun() const { return overrun_ || pos_ > data_.size() * 8; }
  std::size_t bytes_left() const { return pos_ >= data_.size() * 8 ? 0 : data_.size() - (pos_ + 7) / 8; }

 private:
  std::uint8_t byte(std::size_t at) const { return at < data_.size() ? data_[at] : 0; }
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool overrun_ = false;
};

// A canonical prefix code of up to 15-bit codes, decoded by one look-up of the next
// 15 bits. Lengths that leave part of the code space unused are allowed (writers
// do that for tables with one symbol); reaching the unused part is damage.
class RarHuffman {
 public:
  static constexpr unsigned kMaxBits = 15;
  // False when the lengths ask for more codes than there is room for.
  bool build(std::span<const std::uint8_t> lengths);
  // A code given symbol by symbol, for the fixed codes that are not canonical.
  struct Code {
    std::uint16_t symbol;
    std::uint16_t bits;
    std::uint8_t length;
  };
  void assign(std::span<const Code> codes);
  // The symbol, or -1 for a code no symbol has.
  int decode(RarBitInput& in) const {
    std::uint16_t e = table_[in.peek16() >> 1];
    if (e == 0) return -1;
    in.drop(e & 0x0F);
    return e >> 4;
  }

 private:
  std::vector<std::uint16_t> table_ = std::vector<std::uint16_t>(1u << kMaxBits);
};

}  // namespace qlb::codecs::detail
