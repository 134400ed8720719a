#include "quillbark/codecs/riscv_filter.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qlb::codecs {
namespace {

std::uint32_t load_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t load_be(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}
void store_le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Converts what it can of `buf` (stream position `pos` at its start) and gives the
// count of bytes that are final; the rest waits for more look-ahead.
std::size_t unfilter(std::uint32_t pos, std::uint8_t* buf, std::size_t size) {
  if (size < 8) return 0;
  const std::size_t last = size - 8;
  std::size_t i = 0;
  while (i <= last) {
    std::uint8_t* at = buf + i;
    if (at[0] == 0xEF) {
      // JAL with rd = x1 or x5: the 20-bit target was stored absolute, big-endian-ish.
      const std::uint32_t b1 = at[1];
      if ((b1 & 0x0D) != 0) {
        i += 2;
        continue;
      }
      const std::uint32_t b2 = at[2], b3 = at[3];
      std::uint32_t addr = ((b1 & 0xF0) << 13) | (b2 << 9) | (b3 << 1);
      addr -= pos + static_cast<std::uint32_t>(i);
      at[1] = static_cast<std::uint8_t>((b1 & 0x0F) | ((addr >> 8) & 0xF0));
      at[2] = static_cast<std::uint8_t>(((addr >> 16) & 0x0F) | ((addr >> 7) & 0x10) | ((addr << 4) & 0xE0));
      at[3] = static_cast<std::uint8_t>(((addr >> 4) & 0x7F) | ((addr >> 13) & 0x80));
      i += 4;
      continue;
    }
    if ((at[0] & 0x7F) != 0x17) {
      i += 2;
      continue;
    }
    std::uint32_t inst = load_le(at), inst2;
    if (inst & 0xE80) {
      // AUIPC with rd other than x0 and x2: only a pair the packer left alone looks
      // like this, stored in the packer's "fake" layout.
      inst2 = load_le(at + 4);
      if (((inst << 8) ^ (inst2 - 3)) & 0xF8003) {
        i += 6;
        continue;
      }
      const std::uint32_t addr = (inst & 0xFFFFF000) + (inst2 >> 20);
      inst = 0x17 | (2u << 7) | (inst2 << 12);
      inst2 = addr;
    } else {
      // rd = x2 marks a converted pair: the second word is the absolute address,
      // big-endian, and the first holds the paired instruction's low 20 bits.
      const std::uint32_t rs1 = inst >> 27;
      if (static_cast<std::uint32_t>((inst - 0x3117) << 18) >= (rs1 & 0x1D)) {
        i += 4;
        continue;
      }
      const std::uint32_t addr = load_be(at + 4) - (pos + static_cast<std::uint32_t>(i));
      inst2 = (inst >> 12) | (addr << 20);
      inst = 0x17 | (rs1 << 7) | ((addr + 0x800) & 0xFFFFF000);
    }
    store_le(at, inst);
    store_le(at + 4, inst2);
    i += 8;
  }
  return i;
}

class RiscvDecoder final : public StreamDecoder {
 public:
  explicit RiscvDecoder(std::uint32_t start) : pos_(start), stage_(kStage) {}

  std::expected<DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                bool input_end) override {
    if (head_ == final_ && head_ > 0) {  // everything handed out: keep only the look-ahead
      std::memmove(stage_.data(), stage_.data() + head_, tail_ - head_);
      pos_ += static_cast<std::uint32_t>(head_);
      tail_ -= head_;
      final_ = head_ = 0;
    }
    const std::size_t take = std::min(in.size(), stage_.size() - tail_);
    std::memcpy(stage_.data() + tail_, in.data(), take);
    tail_ += take;
    final_ += unfilter(pos_ + static_cast<std::uint32_t>(final_), stage_.data() + final_, tail_ - final_);
    const bool last = input_end && take == in.size();
    if (last) final_ = tail_;
    const std::size_t give = std::min(out.size(), final_ - head_);
    std::memcpy(out.data(), stage_.data() + head_, give);
    head_ += give;
    return DecodeStep{take, give, last && head_ == tail_};
  }

 private:
  static constexpr std::size_t kStage = 64 * 1024;
  std::uint32_t pos_;  // stream position of stage_[0]
  std::vector<std::uint8_t> stage_;
  std::size_t head_ = 0, final_ = 0, tail_ = 0;  // handed out / converted / filled
};

}  // namespace

std::unique_ptr<StreamDecoder> make_riscv_decoder(std::uint32_t start_offset) {
  return std::make_unique<RiscvDecoder>(start_offset & ~std::uint32_t{1});
}

}  // namespace qlb::codecs
