// Compressed bytes staged inside a decoder. The caller may hand over input one byte
// at a time; the decoders here need a guaranteed look-ahead (a whole Huffman table
// description, a length and distance pair) before they start a step, so they copy
// what fits into this bounded buffer and count it as consumed. A step starts only
// when enough bytes are staged or the input has ended; past the real end the stage
// hands out zero bytes and remembers it, and the decoder then reports truncation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace qlb::codecs::detail {

class InputStage {
 public:
  explicit InputStage(std::size_t capacity) : buf_(capacity) {}

  // Takes what fits of `in` and returns how many bytes that was. The input counts as
  // ended only once its last byte has been taken.
  std::size_t take(std::span<const std::byte> in, bool input_end) {
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    std::size_t n = std::min(in.size(), buf_.size() - end_);
    if (n > 0) std::memcpy(buf_.data() + end_, in.data(), n);
    end_ += n;
    if (input_end && n == in.size()) ended_ = true;
    return n;
  }

  std::size_t available() const { return end_ - pos_; }
  bool ended() const { return ended_; }
  bool overrun() const { return overrun_; }

  // True when `n` bytes are staged, or when no more will come (the step then runs
  // and any read past the end shows up as an overrun).
  bool ready(std::size_t n) const { return available() >= n || ended_; }

  std::uint8_t next_byte() {
    if (pos_ < end_) return buf_[pos_++];
    overrun_ = true;
    return 0;
  }

  // The byte `k` places ahead without taking it; 0 past the staged bytes.
  std::uint8_t peek_byte(std::size_t k) const { return pos_ + k < end_ ? buf_[pos_ + k] : 0; }
  // Takes `n` bytes unseen; taking more than is staged counts as an overrun.
  void skip(std::size_t n) {
    if (n > end_ - pos_) {
      overrun_ = true;
      n = end_ - pos_;
    }
    pos_ += n;
  }
  // Forgets what is staged and that the input ended, for a new stream through the
  // same stage.
  void reset() {
    pos_ = end_ = 0;
    ended_ = overrun_ = false;
  }
  // A place to come back to within one step, before any more input is taken.
  std::size_t mark() const { return pos_; }
  void rewind(std::size_t mark) { pos_ = mark; }

  // Hands out up to `n` staged bytes in one piece (stored data); never past the end.
  std::span<const std::uint8_t> next_bytes(std::size_t n) {
    n = std::min(n, available());
    std::span<const std::uint8_t> run(buf_.data() + pos_, n);
    pos_ += n;
    return run;
  }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  bool overrun_ = false;
};

// Least-significant-bit-first bit reading over a stage, as Deflate and the PKWARE
// legacy methods pack their codes.
class LsbBitInput {
 public:
  explicit LsbBitInput(std::size_t capacity) : stage_(capacity) {}

  std::size_t take(std::span<const std::byte> in, bool input_end) { return stage_.take(in, input_end); }
  bool ready_bits(std::size_t n) const { return count_ + 8 * stage_.available() >= n || stage_.ended(); }
  bool ended() const { return stage_.ended(); }
  bool overrun() const { return overrun_ || stage_.overrun(); }
  // Every bit has been read (what is left is padding of the last byte at most).
  bool exhausted() const { return stage_.ended() && stage_.available() == 0 && count_ < 8; }

  // The next `n` bits (n <= 32) without taking them; missing bits past the end read as 0.
  std::uint32_t peek(unsigned n) {
    if (count_ < n) fill();
    return static_cast<std::uint32_t>(acc_ & ((std::uint64_t{1} << n) - 1));
  }
  void drop(unsigned n) {
    if (n > count_) {
      overrun_ = true;
      acc_ = 0;
      count_ = 0;
      return;
    }
    acc_ >>= n;
    count_ -= n;
  }
  std::uint32_t read(unsigned n) {
    std::uint32_t v = peek(n);
    drop(n);
    return v;
  }
  void align_to_byte() { drop(count_ % 8); }

  // After align_to_byte: copies whole bytes, first those already in the bit
  // accumulator, then straight from the stage; returns how many were available.
  template <typename Sink>
  std::size_t copy_bytes(std::size_t n, Sink&& sink) {
    std::size_t done = 0;
    while (done < n && count_ >= 8) {
      std::uint8_t b = static_cast<std::uint8_t>(acc_);
      sink(&b, 1);
      acc_ >>= 8;
      count_ -= 8;
      ++done;
    }
    if (done < n && count_ == 0) {
      auto run = stage_.next_bytes(n - done);
      if (!run.empty()) sink(run.data(), run.size());
      done += run.size();
    }
    return done;
  }

 private:
  void fill() {
    while (count_ <= 56 && stage_.available() > 0) {
      acc_ |= std::uint64_t{stage_.next_byte()} << count_;
      count_ += 8;
    }
  }

  InputStage stage_;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
  bool overrun_ = false;
};

}  // namespace qlb::codecs::detail
