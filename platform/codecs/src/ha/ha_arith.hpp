// HA's arithmetic decoder: 16-bit low, high and code registers, bits shifted in
// from the top of each byte, with the usual underflow (E3) scaling. Past the end
// of the input it shifts in zeros, and counts them so the caller can tell a
// stream that has run dry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs::ha {

class ArithDecoder {
 public:
  explicit ArithDecoder(const ByteSource& source) : source_(source), buffer_(16 * 1024) {
    code_ = static_cast<std::uint16_t>(next_byte() << 8);
    code_ = static_cast<std::uint16_t>(code_ | next_byte());
  }

  // Where the code lies in [0, total): the caller picks the symbol from it.
  std::uint16_t threshold(std::uint16_t total) const {
    const std::uint32_t range = static_cast<std::uint32_t>(static_cast<std::uint16_t>(high_ - low_)) + 1;
    const std::uint32_t offset = static_cast<std::uint32_t>(static_cast<std::uint16_t>(code_ - low_)) + 1;
    return static_cast<std::uint16_t>((offset * total - 1) / range);
  }

  void narrow(std::uint16_t cum_low, std::uint16_t cum_high, std::uint16_t total) {
    const std::uint32_t range = static_cast<std::uint32_t>(static_cast<std::uint16_t>(high_ - low_)) + 1;
    high_ = static_cast<std::uint16_t>(low_ + (range * cum_high / total) - 1);
    low_ = static_cast<std::uint16_t>(low_ + range * cum_low / total);
    for (;;) {
      if (((high_ ^ low_) & 0x8000) == 0) {
        low_ = static_cast<std::uint16_t>(low_ << 1);
        high_ = static_cast<std::uint16_t>((high_ << 1) | 1);
        code_ = static_cast<std::uint16_t>((code_ << 1) | next_bit());
      } else if ((low_ & 0x4000) != 0 && (high_ & 0x4000) == 0) {
        low_ = static_cast<std::uint16_t>((low_ << 1) & 0x7FFF);
        high_ = static_cast<std::uint16_t>((high_ << 1) | 0x8001);
        code_ = static_cast<std::uint16_t>(((code_ << 1) ^ 0x8000) | next_bit());
      } else {
        break;
      }
    }
  }

  // More than a few bytes' worth of zeros were shifted in past the end, or the source failed.
  bool exhausted() const { return past_end_ > 8 || !error_.empty(); }
  // Why decoding stopped once exhausted(): the source's own error, or the early end.
  std::string exhausted_text() const { return error_.empty() ? std::string("damaged data (it ends early)") : error_; }

 private:
  unsigned next_bit() {
    if (bits_left_ == 0) {
      byte_ = next_byte();
      bits_left_ = 8;
    }
    --bits_left_;
    return (byte_ >> bits_left_) & 1;
  }

  std::uint8_t next_byte() {
    if (pos_ == end_) {
      pos_ = end_ = 0;
      if (error_.empty() && !ended_) {
        auto got = source_(buffer_);
        if (!got) {
          error_ = got.error();
        } else if (*got == 0) {
          ended_ = true;
        } else {
          end_ = *got;
        }
      }
      if (end_ == 0) {
        ++past_end_;
        return 0;
      }
    }
    return buffer_[pos_++];
  }

  const ByteSource& source_;
  std::vector<unsigned char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  std::string error_;
  unsigned past_end_ = 0;
  std::uint8_t byte_ = 0;
  unsigned bits_left_ = 0;
  std::uint16_t low_ = 0;
  std::uint16_t high_ = 0xFFFF;
  std::uint16_t code_ = 0;
};

}  // namespace qlb::codecs::ha
