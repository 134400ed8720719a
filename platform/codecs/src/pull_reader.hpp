// Packed bytes pulled from a ByteSource through one large buffer, with the bit
// orders the DOS-era formats use. Past the end of the source every read gives
// zeros and the reader remembers it, so a decoder checks overrun() once per step
// instead of after every bit.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs::detail {

class PullReader {
 public:
  explicit PullReader(const ByteSource& in) : in_(in) {}

  // The next byte, or 0 with overrun() set past the end.
  std::expected<unsigned, std::string> byte() {
    if (pos_ == len_) {
      if (ended_) {
        overrun_ = true;
        return 0u;
      }
      auto got = in_(std::span<unsigned char>(buffer_));
      if (!got) return std::unexpected(got.error());
      pos_ = 0;
      len_ = *got;
      if (len_ == 0) {
        ended_ = true;
        overrun_ = true;
        return 0u;
      }
    }
    return buffer_[pos_++];
  }

  // Bits taken most significant first from each byte (LHA, ARJ).
  std::expected<unsigned, std::string> bits_msb(unsigned n) {
    while (have_ < n) {
      auto b = byte();
      if (!b) return b;
      acc_ = (acc_ << 8) | *b;
      have_ += 8;
    }
    have_ -= n;
    return static_cast<unsigned>((acc_ >> have_) & ((std::uint64_t{1} << n) - 1));
  }

  // Bits taken least significant first from each byte (Squeeze, LZW).
  std::expected<unsigned, std::string> bits_lsb(unsigned n) {
    while (have_ < n) {
      auto b = byte();
      if (!b) return b;
      acc_ |= static_cast<std::uint64_t>(*b) << have_;
      have_ += 8;
    }
    unsigned v = static_cast<unsigned>(acc_ & ((std::uint64_t{1} << n) - 1));
    acc_ >>= n;
    have_ -= n;
    return v;
  }

  // Drops the bits left of the current byte (the LSB-first readers' byte boundary).
  void align_lsb() {
    acc_ >>= have_ % 8;
    have_ -= have_ % 8;
  }

  bool overrun() const { return overrun_; }

 private:
  const ByteSource& in_;
  std::array<unsigned char, 65536> buffer_{};
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t acc_ = 0;
  unsigned have_ = 0;
  bool ended_ = false;
  bool overrun_ = false;
};

}  // namespace qlb::codecs::detail
