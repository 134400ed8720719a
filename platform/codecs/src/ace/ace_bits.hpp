// ACE's bit order: the packed data is a run of little-endian 32-bit words, each
// read from its top bit down. Up to 32 bits past the end peek as zeros (a tree
// lookup near the end peeks wider than the code it finds), but consuming them is
// an overrun, which the decoder reports as data that ends early.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "quillbark/codecs/ace.hpp"

namespace qlb::codecs::ace {

class BitReader {
 public:
  explicit BitReader(const AcePackedSource& source) : source_(source), buffer_(64 * 1024) {}

  // At most 32 bits.
  std::uint32_t peek(unsigned n) {
    if (count_ < n) refill();
    return n == 0 ? 0 : static_cast<std::uint32_t>(bits_ >> (64 - n));
  }

  void skip(unsigned n) {
    if (count_ < n) refill();
    if (count_ < n) {
      overrun_ = true;
      bits_ = 0;
      count_ = 0;
      return;
    }
    bits_ = n == 64 ? 0 : bits_ << n;
    count_ -= n;
  }

  std::uint32_t read(unsigned n) {
    std::uint32_t value = peek(n);
    skip(n);
    return value;
  }

  // The stream cannot go on: it ran past its end or the source failed.
  bool failed() const { return overrun_ || !source_error_.empty(); }
  std::string failure() const {
    return source_error_.empty() ? std::string("damaged data (it ends early)") : source_error_;
  }

 private:
  void refill() {
    while (count_ <= 32) {
      if (pos_ + 4 > end_ && !load()) return;
      const std::uint8_t* w = buffer_.data() + pos_;
      std::uint64_t word = std::uint64_t{w[0]} | std::uint64_t{w[1]} << 8 | std::uint64_t{w[2]} << 16 |
                           std::uint64_t{w[3]} << 24;
      pos_ += 4;
      bits_ |= word << (32 - count_);
      count_ += 32;
    }
  }

  // Moves the unread tail to the front and reads more; a last partial word is
  // padded with zeros.
  bool load() {
    if (ended_) return false;
    std::size_t tail = end_ - pos_;
    for (std::size_t i = 0; i < tail; ++i) buffer_[i] = buffer_[pos_ + i];
    pos_ = 0;
    end_ = tail;
    while (end_ < buffer_.size()) {
      auto got = source_(std::span<std::uint8_t>(buffer_.data() + end_, buffer_.size() - end_));
      if (!got) {
        source_error_ = got.error();
        ended_ = true;
        break;
      }
      if (*got == 0) {
        ended_ = true;
        break;
      }
      end_ += *got;
      if (end_ % 4 == 0) break;
    }
    if (ended_ && end_ % 4 != 0) {
      while (end_ % 4 != 0) buffer_[end_++] = 0;
    }
    return end_ >= 4;
  }

  const AcePackedSource& source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  std::uint64_t bits_ = 0;  // the next bits, top-aligned
  unsigned count_ = 0;
  bool overrun_ = false;
  std::string source_error_;
};

}  // namespace qlb::codecs::ace
