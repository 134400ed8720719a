/*
 * Undoes the BCJ2 x86 branch conversion while pulling bytes. Each input is read through a 64 KiB
 * StagedInput. Bytes are copied from the main stream. After an E8, an E9, or a 0F followed by
 * 80..8F, a range-coded bit says whether a converted target follows. If so, four big-endian bytes
 * are taken from the CALL stream (for E8) or the jump stream, made relative to the current
 * position, and emitted little-endian. Output stops after exactly `size` bytes, and an input that
 * ends early is an error naming that stream.
 */
#include "bcj2_source.hpp"

#include <array>
#include <vector>

namespace qlb::multiformat::sevenzip {
namespace {

// Byte-wise reads from a source through a stage, so the per-byte loop stays cheap.
class StagedInput {
 public:
  explicit StagedInput(std::unique_ptr<ByteSource> source, const char* name)
      : source_(std::move(source)), name_(name), stage_(kStage) {}

  // False at the end of the stream; failures of the source come back as errors.
  Result<bool> next(std::uint8_t& out) {
    // The stage is refilled only when fully consumed; a refill of zero bytes marks the end of the
    // stream.
    if (at_ == have_) {
      auto got = source_->read(stage_);
      if (!got) return std::unexpected(std::move(got.error()));
      at_ = 0;
      have_ = *got;
      if (have_ == 0) return false;
    }
    out = static_cast<std::uint8_t>(stage_[at_++]);
    return true;
  }

  Result<std::uint8_t> must(const char* what) {
    std::uint8_t b = 0;
    auto got = next(b);
    if (!got) return std::unexpected(std::move(got.error()));
    // A missing byte is an error that names the stream, plus what was being read when `what` is
    // given.
    if (!*got) return std::unexpected(std::string("BCJ2 data is truncated: the ") + name_ + " stream ends early" +
                                      (what ? std::string(" (") + what + ")" : std::string()));
    return b;
  }

 private:
  static constexpr std::size_t kStage = 64 * 1024;
  std::unique_ptr<ByteSource> source_;
  const char* name_;
  std::vector<std::byte> stage_;
  std::size_t at_ = 0, have_ = 0;
};

class Bcj2Source final : public ByteSource {
 public:
  Bcj2Source(std::unique_ptr<ByteSource> main, std::unique_ptr<ByteSource> call, std::unique_ptr<ByteSource> jump,
             std::unique_ptr<ByteSource> range, std::uint64_t size)
      : main_(std::move(main), "main"), call_(std::move(call), "CALL"), jump_(std::move(jump), "jump"),
        range_(std::move(range), "range-coder"), size_(size) {
    // Every probability starts at half of 2048, that is 1024, meaning no bias toward either bit.
    probs_.fill(kBitModelTotal >> 1);
  }

  Result<std::size_t> read(std::span<std::byte> out) override {
    if (!started_) {
      // The range decoder starts by shifting five bytes into the 32-bit code, so the first byte is
      // shifted out entirely.
      for (int i = 0; i < 5; ++i) {
        QLB_7Z_TRY(b, range_.must(nullptr));
        code_ = (code_ << 8) | b;
      }
      started_ = true;
    }
    std::size_t n = 0;
    while (n < out.size() && produced_ < size_) {
      // Bytes of a just-decoded address are given out before the main stream is read again; held_
      // carries this across calls when `out` fills mid-address.
      if (held_ < 4) {
        out[n++] = static_cast<std::byte>(address_[held_++]);
        ++produced_;
        continue;
      }
      QLB_7Z_TRY(b, main_.must(nullptr));
      out[n++] = static_cast<std::byte>(b);
      ++produced_;
      // The mask 0xFE matches both E8 and E9; the 0F 8x pair is a conditional near jump.
      const bool branch = (b & 0xFE) == 0xE8 || (prev_ == 0x0F && (b & 0xF0) == 0x80);
      // The final output byte is never followed by a bit or a target, even if it looks like a
      // branch opcode.
      if (!branch || produced_ == size_) {
        prev_ = b;
        continue;
      }
      // E8 has 256 contexts keyed by the byte before it; E9 uses slot 256 and all 0F 8x jumps
      // share slot 257.
      std::uint16_t& prob = b == 0xE8 ? probs_[prev_] : b == 0xE9 ? probs_[256] : probs_[257];
      QLB_7Z_TRY(bit, decode_bit(prob));
      if (!bit) {
        prev_ = b;
        continue;
      }
      StagedInput& targets = b == 0xE8 ? call_ : jump_;
      std::uint32_t src = 0;
      for (int i = 0; i < 4; ++i) {
        QLB_7Z_TRY(t, targets.must("a branch target"));
        src = (src << 8) | t;
      }
      // The stored target is absolute; the relative form counts from the end of the 4-byte field.
      // For example, src 0x1000 with produced_ at 0x10 gives 0x1000 - 0x14 = 0xFEC.
      const std::uint32_t dest = src - static_cast<std::uint32_t>(produced_ + 4);
      for (int i = 0; i < 4; ++i) address_[i] = static_cast<std::uint8_t>(dest >> (8 * i));
      held_ = 0;
      // The address's top byte becomes the previous byte, so an opcode right after the address
      // gets its context from it.
      prev_ = static_cast<std::uint8_t>(dest >> 24);
    }
    return n;
  }

 private:
  static constexpr std::uint32_t kTopValue = 1u << 24;
  static constexpr unsigned kBitModelBits = 11;
  static constexpr std::uint16_t kBitModelTotal = 1u << kBitModelBits;
  static constexpr unsigned kMoveBits = 5;

  Result<bool> decode_bit(std::uint16_t& prob) {
    // The bound splits the range in proportion to prob out of 2048; below it is a 0 bit and prob
    // rises, otherwise a 1 bit and prob falls, each by a 1/32 step.
    const std::uint32_t bound = (range_value_ >> kBitModelBits) * prob;
    bool bit;
    if (code_ < bound) {
      range_value_ = bound;
      prob = static_cast<std::uint16_t>(prob + ((kBitModelTotal - prob) >> kMoveBits));
      bit = false;
    } else {
      range_value_ -= bound;
      code_ -= bound;
      prob = static_cast<std::uint16_t>(prob - (prob >> kMoveBits));
      bit = true;
    }
    // Renormalises one byte at a time once the range drops below 2^24, keeping 24 bits of
    // precision for the next split.
    if (range_value_ < kTopValue) {
      QLB_7Z_TRY(b, range_.must(nullptr));
      range_value_ <<= 8;
      code_ = (code_ << 8) | b;
    }
    return bit;
  }

  StagedInput main_, call_, jump_, range_;
  std::uint64_t size_;
  std::uint64_t produced_ = 0;
  std::array<std::uint16_t, 258> probs_{};
  std::uint32_t range_value_ = 0xFFFFFFFFu;
  std::uint32_t code_ = 0;
  bool started_ = false;
  std::uint8_t prev_ = 0;
  std::array<std::uint8_t, 4> address_{};
  // 4 means no address bytes are pending, so the first read goes straight to the main stream.
  int held_ = 4;  // bytes of address_ already given out
};

}  // namespace

std::unique_ptr<ByteSource> make_bcj2_source(std::unique_ptr<ByteSource> main, std::unique_ptr<ByteSource> call,
                                             std::unique_ptr<ByteSource> jump, std::unique_ptr<ByteSource> range,
                                             std::uint64_t size) {
  return std::make_unique<Bcj2Source>(std::move(main), std::move(call), std::move(jump), std::move(range), size);
}

}  // namespace qlb::multiformat::sevenzip
