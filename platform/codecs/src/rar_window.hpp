// The sliding window every RAR LZ decoder writes into. Positions are counted from
// the start of the solid run in 64 bits, so "how far back" and "not yet handed out"
// never need wrap-around arithmetic; only the byte store wraps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

namespace qlb::codecs::detail {

class RarWindow {
 public:
  // `size` is a power of two.
  bool allocate(std::size_t size) {
    // Zeroed: a match reaching back before the first byte reads zeros, as in RAR.
    data_.reset(new (std::nothrow) std::uint8_t[size]());
    if (!data_) return false;
    mask_ = size - 1;
    return true;
  }
  std::size_t size() const { return mask_ + 1; }
  std::uint64_t pos() const { return pos_; }

  void put(std::uint8_t b) { data_[pos_++ & mask_] = b; }
  void copy(std::uint32_t length, std::uint32_t distance) {
    std::size_t src = static_cast<std::size_t>(pos_ - distance) & mask_;
    std::size_t dst = static_cast<std::size_t>(pos_) & mask_;
    // memcpy only for ranges apart in the window: a distance past the window's size wraps,
    // and may put the source just ahead of the target.
    const bool apart = ((dst - src) & mask_) >= length && ((src - dst) & mask_) >= length;
    if (apart && src + length <= mask_ && dst + length <= mask_) {
      std::memcpy(&data_[dst], &data_[src], length);
    } else {
      for (std::uint32_t i = 0; i < length; ++i) data_[(dst + i) & mask_] = data_[(src + i) & mask_];
    }
    pos_ += length;
  }
  // Copies the bytes at [from, from + out.size()), which the caller keeps within
  // the last size() bytes written.
  void read(std::uint64_t from, std::span<std::uint8_t> out) const {
    std::size_t at = static_cast<std::size_t>(from) & mask_;
    std::size_t first = std::min(out.size(), size() - at);
    std::memcpy(out.data(), &data_[at], first);
    if (first < out.size()) std::memcpy(out.data() + first, &data_[0], out.size() - first);
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t mask_ = 0;
  std::uint64_t pos_ = 0;
};

}  // namespace qlb::codecs::detail
