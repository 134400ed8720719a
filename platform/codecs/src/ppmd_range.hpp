// The two range decoders the PPMd models are driven by. 7z's coder keeps only the
// code; RAR's carry-less coder, which ZIP's variant I streams use as well, also
// keeps the interval's low end and cuts the interval back at a byte boundary
// instead of carrying. Both read through an InputStage, so a symbol never waits
// for input half-way; they are defined here so the model's symbol step inlines them.
#pragma once

#include <cstdint>

#include "input_stage.hpp"

namespace qlb::codecs::detail {

// The 7z coder: a leading zero byte, then a 32-bit code, two bytes per normalisation.
class Ppmd7zRange {
 public:
  bool start(InputStage& in) {
    in_ = &in;
    code_ = 0;
    range_ = 0xFFFFFFFF;
    if (in.next_byte() != 0) return false;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | in.next_byte();
    return code_ < 0xFFFFFFFF;
  }
  std::uint32_t threshold(std::uint32_t total) { return code_ / (range_ /= total); }
  void decode(std::uint32_t start, std::uint32_t size) {
    code_ -= start * range_;
    range_ *= size;
    normalize();
  }
  unsigned decode_bit(std::uint32_t size0, std::uint32_t total) {
    std::uint32_t bound = (range_ / total) * size0;
    unsigned bit;
    if (code_ < bound) {
      bit = 0;
      range_ = bound;
    } else {
      bit = 1;
      code_ -= bound;
      range_ -= bound;
    }
    normalize();
    return bit;
  }

 private:
  static constexpr std::uint32_t kTop = 1u << 24;
  void normalize() {
    if (range_ < kTop) {
      code_ = (code_ << 8) | in_->next_byte();
      range_ <<= 8;
      if (range_ < kTop) {
        code_ = (code_ << 8) | in_->next_byte();
        range_ <<= 8;
      }
    }
  }
  std::uint32_t range_ = 0;
  std::uint32_t code_ = 0;
  InputStage* in_ = nullptr;
};

// The carry-less coder: four bytes of code, then a byte whenever the interval is
// narrow or straddles a byte boundary.
class PpmdRarRange {
 public:
  bool start(InputStage& in) {
    in_ = &in;
    low_ = code_ = 0;
    range_ = 0xFFFFFFFF;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | in.next_byte();
    return true;
  }
  // Where the code stands inside the interval.
  std::uint32_t offset() const { return code_ - low_; }
  std::uint32_t threshold(std::uint32_t total) { return (code_ - low_) / (range_ /= total); }
  void decode(std::uint32_t start, std::uint32_t size) {
    low_ += start * range_;
    range_ *= size;
    // Carry-less: when the interval straddles a byte boundary while too narrow, it is
    // cut down to what lies below that boundary.
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) break;
        range_ = (0u - low_) & (kBot - 1);
      }
      code_ = (code_ << 8) | in_->next_byte();
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  unsigned decode_bit(std::uint32_t size0, std::uint32_t total) {
    if (threshold(total) < size0) {
      decode(0, size0);
      return 0;
    }
    decode(size0, total - size0);
    return 1;
  }

 private:
  static constexpr std::uint32_t kTop = 1u << 24;
  static constexpr std::uint32_t kBot = 1u << 15;
  std::uint32_t range_ = 0;
  std::uint32_t code_ = 0;
  std::uint32_t low_ = 0;
  InputStage* in_ = nullptr;
};

}  // namespace qlb::codecs::detail
