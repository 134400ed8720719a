// Bits of a DMS track, most significant first; reading past the packed bytes
// gives zeros and marks the track as cut.
#pragma once

#include <cstdint>
#include <span>

namespace qlb::codecs::dms {

class Bits {
 public:
  explicit Bits(std::span<const unsigned char> in) : in_(in) {}
  std::uint32_t get(unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  unsigned bit() {
    if (count_ == 0) {
      if (pos_ < in_.size()) {
        byte_ = in_[pos_++];
      } else {
        byte_ = 0;
        ++past_end_;
      }
      count_ = 8;
    }
    --count_;
    return (byte_ >> count_) & 1;
  }
  // Decoders read a little ahead of their last code; more than that is a cut.
  bool overrun() const { return past_end_ > 4; }

 private:
  std::span<const unsigned char> in_;
  std::size_t pos_ = 0;
  unsigned byte_ = 0;
  unsigned count_ = 0;
  unsigned past_end_ = 0;
};

}  // namespace qlb::codecs::dms
