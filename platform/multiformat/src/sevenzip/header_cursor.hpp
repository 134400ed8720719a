// A bounded reader over header bytes held in memory. Every read checks what is
// left first, so a count or size taken from a damaged header can never lead
// past the buffer; the failure texts name what was being read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qlb::multiformat::sevenzip {

// Forwarding of failures, one line per fallible step.
#define QLB_7Z_TRY(var, expr)                                                 \
  auto var##_result = (expr);                                                 \
  if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

#define QLB_7Z_CHECK(expr) \
  if (auto check_result = (expr); !check_result) return std::unexpected(std::move(check_result.error()))

template <typename T>
using Result = std::expected<T, std::string>;

class HeaderCursor {
 public:
  explicit HeaderCursor(std::span<const std::byte> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - at_; }
  bool at_end() const { return at_ == bytes_.size(); }

  Result<std::uint8_t> byte() {
    if (at_ >= bytes_.size()) return truncated();
    return static_cast<std::uint8_t>(bytes_[at_++]);
  }

  // The variable-length number: the leading 1-bits of the first byte count the
  // little-endian bytes that follow; the bits below them are the high part.
  Result<std::uint64_t> number() {
    auto first = byte();
    if (!first) return std::unexpected(first.error());
    std::uint64_t value = 0;
    std::uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((*first & mask) == 0) {
        std::uint64_t high = *first & (mask - 1u);
        return value | (high << (8 * i));
      }
      auto next = byte();
      if (!next) return std::unexpected(next.error());
      value |= static_cast<std::uint64_t>(*next) << (8 * i);
      mask >>= 1;
    }
    return value;
  }

  // A number that counts items of at least `min_bytes` bytes each still to come
  // (or bits, when min_bytes is 0): a count larger than the header could hold is
  // damage, caught before anything is sized from it.
  Result<std::uint64_t> count(const char* what, std::size_t min_bytes = 1) {
    auto n = number();
    if (!n) return n;
    const std::uint64_t room = min_bytes == 0 ? remaining() * 8u : remaining() / min_bytes;
    if (*n > room) return std::unexpected(std::string("The 7z header is damaged: it declares more ") + what +
                                          " than it can hold");
    return n;
  }

  Result<std::uint32_t> uint32() {
    if (remaining() < 4) return truncated();
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes_[at_ + i]) << (8 * i);
    at_ += 4;
    return v;
  }

  Result<std::uint64_t> uint64() {
    if (remaining() < 8) return truncated();
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
    at_ += 8;
    return v;
  }

  Result<std::span<const std::byte>> take(std::uint64_t size) {
    if (size > remaining()) return truncated();
    auto part = bytes_.subspan(at_, static_cast<std::size_t>(size));
    at_ += static_cast<std::size_t>(size);
    return part;
  }

  // `count` bits, most significant first.
  Result<std::vector<bool>> bits(std::uint64_t count) {
    if (count > remaining() * 8u) return truncated();
    std::vector<bool> out(static_cast<std::size_t>(count));
    std::uint8_t current = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i % 8 == 0) current = static_cast<std::uint8_t>(bytes_[at_++]);
      out[i] = (current & (0x80u >> (i % 8))) != 0;
    }
    return out;
  }

  // An all-defined byte, then a bit vector when it is 0.
  Result<std::vector<bool>> defined_bits(std::uint64_t count) {
    auto all = byte();
    if (!all) return std::unexpected(all.error());
    if (*all != 0) return std::vector<bool>(static_cast<std::size_t>(count), true);
    return bits(count);
  }

 private:
  static std::unexpected<std::string> truncated() {
    return std::unexpected(std::string("The 7z header is damaged: it ends in the middle of a record"));
  }

  std::span<const std::byte> bytes_;
  std::size_t at_ = 0;
};

}  // namespace qlb::multiformat::sevenzip
