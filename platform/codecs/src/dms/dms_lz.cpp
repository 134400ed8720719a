// Quick, medium and deep, the three LZ77 packers of DMS, and its run-length stage.
#include <algorithm>

#include "dms_modes.hpp"

namespace qlb::codecs::dms {
namespace {

// Medium and deep code a 14-bit value as a 4-bit group and that group's bits.
constexpr std::array<unsigned, 16> kGroupBits = {7, 7, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12};
constexpr std::array<unsigned, 16> kGroupBase = [] {
  std::array<unsigned, 16> base{};
  unsigned sum = 0;
  for (unsigned i = 0; i < 16; ++i) {
    base[i] = sum;
    sum += 1u << kGroupBits[i];
  }
  return base;
}();

unsigned group_value(Bits& in) {
  const unsigned i = in.get(4);
  return kGroupBase[i] + in.get(kGroupBits[i]);
}

void copy(Ring& ring, std::span<unsigned char> out, std::size_t& at, std::size_t distance, std::size_t length) {
  std::size_t from = ring.pos - distance - 1;
  for (std::size_t i = 0; i < length && at < out.size(); ++i) {
    const unsigned char b = ring.bytes[from++ & ring.mask];
    ring.bytes[ring.pos++ & ring.mask] = b;
    out[at++] = b;
  }
}

void literal(Ring& ring, std::span<unsigned char> out, std::size_t& at, unsigned char b) {
  ring.bytes[ring.pos++ & ring.mask] = b;
  out[at++] = b;
}

Result cut() { return std::unexpected(std::string("the packed track ends early")); }

}  // namespace

Result unpack_quick(Bits& in, Ring& ring, std::span<unsigned char> out) {
  for (std::size_t at = 0; at < out.size();) {
    if (in.bit()) {
      literal(ring, out, at, static_cast<unsigned char>(in.get(8)));
    } else {
      const std::size_t length = in.get(2) + 2;
      copy(ring, out, at, in.get(8), length);
    }
    if (in.overrun()) return cut();
  }
  return {};
}

Result unpack_medium(Bits& in, Ring& ring, std::span<unsigned char> out) {
  for (std::size_t at = 0; at < out.size();) {
    if (in.bit()) {
      literal(ring, out, at, static_cast<unsigned char>(in.get(8)));
    } else {
      const unsigned v = group_value(in);
      const std::size_t length = (v >> 8) + 3;
      // The distance is coded the same way, its group and top bits taken from v.
      const unsigned g = (v >> 4) & 15;
      const unsigned rest = kGroupBits[g] - 4;
      const unsigned distance = kGroupBase[g] + (((v & 15) << rest) | in.get(rest));
      copy(ring, out, at, distance, length);
    }
    if (in.overrun()) return cut();
  }
  return {};
}

Result unpack_deep(Bits& in, Ring& ring, DeepTree& tree, std::span<unsigned char> out) {
  for (std::size_t at = 0; at < out.size();) {
    unsigned node = tree.root();
    while (!tree.is_leaf(node)) node = tree.child(node, in.bit());
    const unsigned sym = tree.take(node);
    if (sym < 256) {
      literal(ring, out, at, static_cast<unsigned char>(sym));
    } else {
      const std::size_t length = sym - 253;
      copy(ring, out, at, group_value(in), length);
    }
    if (in.overrun()) return cut();
  }
  return {};
}

Result unrle(std::span<const unsigned char> in, std::span<unsigned char> out) {
  std::size_t i = 0, o = 0;
  auto next = [&]() -> std::optional<unsigned char> {
    if (i >= in.size()) return std::nullopt;
    return in[i++];
  };
  while (o < out.size()) {
    const auto b = next();
    if (!b) return std::unexpected(std::string("the run-length stage ends early"));
    if (*b != 0x90) {
      out[o++] = *b;
      continue;
    }
    const auto n = next();
    if (!n) return std::unexpected(std::string("the run-length stage ends early"));
    if (*n == 0) {
      out[o++] = 0x90;
      continue;
    }
    const auto c = next();
    if (!c) return std::unexpected(std::string("the run-length stage ends early"));
    std::size_t count = *n;
    if (*n == 0xFF) {
      const auto hi = next();
      const auto lo = next();
      if (!hi || !lo) return std::unexpected(std::string("the run-length stage ends early"));
      count = (std::size_t{*hi} << 8) | *lo;
    }
    if (count > out.size() - o) return std::unexpected(std::string("a run goes past the end of the track"));
    std::fill_n(out.begin() + o, count, *c);
    o += count;
  }
  return {};
}

}  // namespace qlb::codecs::dms
