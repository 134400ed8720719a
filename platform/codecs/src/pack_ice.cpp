#include "quillbark/codecs/pack_ice.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "quillbark/common/format.hpp"

namespace qlb::codecs {
namespace {

std::uint32_t be32(std::span<const unsigned char> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

bool id_is(std::span<const unsigned char> b, std::string_view id) {
  return b.size() >= 4 && std::equal(id.begin(), id.end(), b.begin());
}

// A match of at most 1033 bytes costs at least a few bits, so no sound stream
// expands more than this; a larger recorded size is damage.
constexpr std::uint64_t kMaxRatio = 2048;

enum class Layout { V0, V1, V2 };

struct Failure {};

// Bits are taken from the top of a unit loaded from the end of the stream
// backward; the first unit marks where its data starts by its lowest set bit.
// Literal bytes come from the same backward position.
class BackwardBits {
 public:
  BackwardBits(std::span<const unsigned char> stream, bool words) : s_(stream), pos_(stream.size()), unit_(words ? 4 : 1) {
    if (!load()) {
      ok_ = false;
      return;
    }
    const unsigned low = static_cast<unsigned>(std::countr_zero(buf_));
    if (buf_ == 0) {
      ok_ = false;
      return;
    }
    // Keep only the data bits above the marker, left-aligned.
    left_ = unit_ * 8 - 1 - low;
    buf_ = left_ == 0 ? 0 : (buf_ >> (low + 1)) << (64 - left_);
  }
  bool ok() const { return ok_; }

  unsigned bit() {
    if (left_ == 0) {
      if (!load()) {
        ok_ = false;
        return 0;
      }
      left_ = unit_ * 8;
      buf_ <<= 64 - left_;
    }
    const unsigned b = static_cast<unsigned>(buf_ >> 63);
    buf_ <<= 1;
    --left_;
    return b;
  }
  std::uint32_t bits(unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  // Fields of the given widths, stopping at the first that is not all ones.
  std::uint32_t cascade(std::initializer_list<unsigned> widths) {
    std::uint32_t sum = 0;
    for (const unsigned w : widths) {
      const std::uint32_t v = bits(w);
      sum += v;
      if (v != (1u << w) - 1) break;
    }
    return sum;
  }
  std::optional<unsigned char> byte() {
    if (pos_ == 0) {
      ok_ = false;
      return std::nullopt;
    }
    return s_[--pos_];
  }
  // Bits left: the buffered ones and every unread unit.
  std::uint64_t remaining() const { return left_ + std::uint64_t{pos_} * 8; }

 private:
  bool load() {
    if (pos_ < unit_) return false;
    pos_ -= unit_;
    buf_ = 0;
    for (unsigned i = 0; i < unit_; ++i) buf_ = (buf_ << 8) | s_[pos_ + i];
    return true;
  }

  std::span<const unsigned char> s_;
  std::size_t pos_;
  unsigned unit_;
  std::uint64_t buf_ = 0;
  unsigned left_ = 0;
  bool ok_ = true;
};

// Undoes the picture mode: each 8-byte group of the last `size` bytes holds its
// four bit-plane words interleaved bit by bit.
void unchunk_picture(std::vector<unsigned char>& out, std::size_t size) {
  const std::size_t start = out.size() - size;
  for (std::size_t g = start; g + 8 <= out.size(); g += 8) {
    std::array<std::uint16_t, 4> in{}, planes{};
    for (int w = 0; w < 4; ++w) in[w] = static_cast<std::uint16_t>((out[g + 2 * w] << 8) | out[g + 2 * w + 1]);
    unsigned k = 0;
    for (int w = 3; w >= 0; --w)
      for (int b = 15; b >= 0; --b, ++k) planes[k % 4] = static_cast<std::uint16_t>((planes[k % 4] << 1) | ((in[w] >> b) & 1));
    for (int w = 0; w < 4; ++w) {
      out[g + 2 * w] = static_cast<unsigned char>(planes[w] >> 8);
      out[g + 2 * w + 1] = static_cast<unsigned char>(planes[w]);
    }
  }
}

std::optional<std::vector<unsigned char>> decode(std::span<const unsigned char> stream, std::size_t size, Layout layout,
                                                 bool words) {
  BackwardBits in(stream, words);
  if (!in.ok()) return std::nullopt;
  std::vector<unsigned char> out(size);
  std::size_t pos = size;  // bytes below pos are still to be written
  for (;;) {
    if (in.bit()) {
      const std::uint32_t count = (layout == Layout::V0 ? in.cascade({1, 2, 2, 3, 10}) : in.cascade({1, 2, 2, 3, 8, 15})) + 1;
      if (count > pos) return std::nullopt;
      for (std::uint32_t i = 0; i < count; ++i) {
        const auto b = in.byte();
        if (!b) return std::nullopt;
        out[--pos] = *b;
      }
    }
    if (!in.ok()) return std::nullopt;
    if (pos == 0) break;
    static constexpr std::array<unsigned, 5> kBase = {2, 3, 4, 6, 10}, kExtra = {0, 0, 1, 2, 10};
    const std::uint32_t cls = in.cascade({1, 1, 1, 1});
    const std::uint32_t length = kBase[cls] + in.bits(kExtra[cls]);
    std::uint32_t distance;
    if (length == 2) {
      distance = in.bit() ? in.bits(9) + 64 : in.bits(6);
      distance += words ? 2 : 1;
    } else {
      std::uint32_t c = in.cascade({1, 1});
      c = c == 0 ? 1 : c == 1 ? 0 : 2;
      static constexpr std::array<unsigned, 3> kDistBase = {0, 32, 288}, kDistBits = {5, 8, 12};
      distance = kDistBase[c] + in.bits(kDistBits[c]);
      if (words) distance += length;
      else distance = distance == 0 ? 1 : distance + length - 1;
    }
    // The copy reads already written bytes above the write position only.
    if (!in.ok() || length > pos || pos - 1 + distance >= size) return std::nullopt;
    for (std::uint32_t i = 0; i < length; ++i) {
      --pos;
      out[pos] = out[pos + distance];
    }
    // The end is only tested after the literal flag, so a stream that ends in
    // a match still carries that (clear) flag before the picture flag.
    if (pos == 0 && in.remaining() == 0) break;
  }
  if (layout != Layout::V0 && in.remaining() > 0 && in.bit()) {
    std::size_t picture = 32000;
    if (layout == Layout::V2 && in.remaining() >= 17 && in.bit()) picture = std::size_t{in.bits(16)} * 8 + 8;
    if (!in.ok() || picture > size) return std::nullopt;
    unchunk_picture(out, picture);
  }
  // A sound stream is used up to its last unit; more left over means the bits
  // went out of step somewhere (the format has no checksum to tell).
  if (in.remaining() >= (words ? 32u : 8u)) return std::nullopt;
  return out;
}

}  // namespace

bool looks_like_pack_ice(std::span<const unsigned char> head, std::span<const unsigned char> tail) {
  for (const std::string_view id : {"Ice!", "ICE!", "TMM!", "TSM!", "SHE!"})
    if (id_is(head, id)) return true;
  return tail.size() >= 4 && id_is(tail.last(4), "Ice!");
}

std::expected<std::vector<unsigned char>, std::string> pack_ice_unpack(std::span<const unsigned char> packed,
                                                                       std::uint64_t memory_limit) {
  Layout layout;
  std::span<const unsigned char> stream;
  std::uint64_t size;
  if (packed.size() >= 12 && (id_is(packed, "ICE!") || id_is(packed, "Ice!") || id_is(packed, "TMM!") ||
                              id_is(packed, "TSM!") || id_is(packed, "SHE!"))) {
    layout = id_is(packed, "ICE!") ? Layout::V2 : Layout::V1;
    const std::uint32_t packed_size = be32(packed, 4);
    if (packed_size < 12 || packed_size > packed.size())
      return std::unexpected(qlb::format("Pack-Ice data is cut short: its header records {} bytes, the file has {}",
                                         packed_size, packed.size()));
    stream = packed.subspan(12, packed_size - 12);
    size = be32(packed, 8);
  } else if (packed.size() >= 8 && id_is(packed.last(4), "Ice!")) {
    layout = Layout::V0;
    stream = packed.first(packed.size() - 8);
    size = be32(packed, packed.size() - 8);
  } else {
    return std::unexpected(std::string("The file holds no Pack-Ice data (no Ice! or ICE! mark)"));
  }
  if (size == 0) return std::vector<unsigned char>{};
  if (size > memory_limit)
    return std::unexpected(qlb::format("Pack-Ice data unpacks to {} bytes, past the limit of {} bytes", size, memory_limit));
  if (size > (std::uint64_t{stream.size()} + 1) * kMaxRatio)
    return std::unexpected(qlb::format("Pack-Ice data claims {} bytes, more than its {} packed bytes can hold", size, stream.size()));
  // 2.x files written word by word and byte by byte share one id; the word
  // reading is tried first.
  std::optional<std::vector<unsigned char>> out;
  if (layout == Layout::V2) out = decode(stream, size, layout, false);
  else out = decode(stream, size, layout, true);
  if (!out && layout == Layout::V1) out = decode(stream, size, layout, false);
  if (!out) return std::unexpected(std::string("Pack-Ice data is damaged: the stream does not decode to its recorded size"));
  return std::move(*out);
}

}  // namespace qlb::codecs
