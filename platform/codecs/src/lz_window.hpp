// The sliding window the LZH-family decoders share: bytes are written into a ring
// and passed to the sink each time it wraps, and a match copies from the ring
// byte by byte (it may overlap what it writes). The decoder stops at `size`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs::detail {

class LzWindow {
 public:
  LzWindow(const ByteSink& out, unsigned bits, std::uint64_t size, char fill = ' ')
      : out_(out), ring_(std::size_t{1} << bits, fill), mask_((1u << bits) - 1), size_(size) {}

  bool full() const { return done_ >= size_; }
  std::uint64_t done() const { return done_; }
  std::size_t capacity() const { return ring_.size(); }
  unsigned position() const { return static_cast<unsigned>(pos_); }
  char& at(unsigned index) { return ring_[index & mask_]; }

  std::expected<void, std::string> put(char c) {
    ring_[pos_++] = c;
    ++done_;
    if (pos_ < ring_.size()) return {};
    auto wrote = flush();
    pos_ = flushed_ = 0;
    return wrote;
  }

  // Copies `length` bytes starting `distance + 1` bytes back, stopping at the size.
  std::expected<void, std::string> copy_back(unsigned distance, unsigned length) {
    return copy_from((static_cast<unsigned>(pos_) - distance - 1) & mask_, length);
  }

  // Copies `length` bytes from the absolute ring index `from` (LArc's positions).
  std::expected<void, std::string> copy_from(unsigned from, unsigned length) {
    for (unsigned k = 0; k < length && !full(); ++k) {
      if (auto w = put(ring_[from & mask_]); !w) return w;
      from = (from + 1) & mask_;
    }
    return {};
  }

  // Starts writing at `start` as LArc did (its ring began N - F bytes in).
  void start_at(unsigned start) { pos_ = flushed_ = start & mask_; }

  // Passes on what was written since the last flush.
  std::expected<void, std::string> flush() {
    if (pos_ == flushed_) return {};
    auto wrote = out_(std::span<const char>(ring_.data() + flushed_, pos_ - flushed_));
    flushed_ = pos_;
    return wrote;
  }

 private:
  const ByteSink& out_;
  std::vector<char> ring_;
  unsigned mask_;
  std::uint64_t size_;
  std::uint64_t done_ = 0;
  std::size_t pos_ = 0;  // in [0, capacity): where the next byte goes
  std::size_t flushed_ = 0;
};

}  // namespace qlb::codecs::detail
