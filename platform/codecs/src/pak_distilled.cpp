/*
 * Unpacks a stream read low bit first. It holds a 16-bit node count, an 8-bit field width and the
 * nodes of a code tree, then tree-coded symbols until the end symbol or until the window has taken
 * size bytes. Symbols below 256 are literal bytes, and those above 256 start a match. A match's
 * upper position comes from a fixed prefix code, and its count of lower position bits grows with
 * the output so far. LzWindow sends literals and copies to the sink.
 */
#include "quillbark/codecs/pak_distilled.hpp"

#include <array>
#include <memory>
#include <vector>

#include "lz_window.hpp"
#include "packed_damage.hpp"
#include "pull_reader.hpp"

namespace qlb::codecs {
namespace {

constexpr unsigned kMaxNodes = 0x274;
constexpr unsigned kEnd = 256;

// The fixed position code: for each code length, the codes in the order of the
// symbols they stand for (bits as read, the first one lowest). One code of 3 bits,
// three of 4, eight of 5, twelve of 6, twenty-four of 7 and sixteen of 8.
constexpr std::array<std::uint8_t, 64> kPositionCodes = {
    0x00, 0x02, 0x04, 0x0C, 0x01, 0x06, 0x0A, 0x0E, 0x11, 0x16, 0x1A, 0x1E, 0x05, 0x09, 0x0D, 0x15,
    0x19, 0x1D, 0x25, 0x29, 0x2D, 0x35, 0x39, 0x3D, 0x03, 0x07, 0x0B, 0x13, 0x17, 0x1B, 0x23, 0x27,
    0x2B, 0x33, 0x37, 0x3B, 0x43, 0x47, 0x4B, 0x53, 0x57, 0x5B, 0x63, 0x67, 0x6B, 0x73, 0x77, 0x7B,
    0x0F, 0x1F, 0x2F, 0x3F, 0x4F, 0x5F, 0x6F, 0x7F, 0x8F, 0x9F, 0xAF, 0xBF, 0xCF, 0xDF, 0xEF, 0xFF,
};

constexpr unsigned position_code_length(unsigned symbol) {
  return symbol < 1 ? 3 : symbol < 4 ? 4 : symbol < 12 ? 5 : symbol < 24 ? 6 : symbol < 48 ? 7 : 8;
}

// Symbol by (length, code), -1 where no code is.
struct PositionTable {
  PositionTable() {
    for (auto& row : symbol) row.fill(-1);
    // Rows are indexed by code length from 0 to 8 and columns by the code value, which always fits
    // in 8 bits.
    for (unsigned s = 0; s < kPositionCodes.size(); ++s) symbol[position_code_length(s)][kPositionCodes[s]] = static_cast<int>(s);
  }
  std::array<std::array<int, 256>, 9> symbol{};
};

// Lower position bits: as many as the output so far can use.
unsigned lower_bits(std::uint64_t done) {
  unsigned bits = 0;
  for (unsigned n = 1; n <= 7; ++n)
    if (done >= (std::uint64_t{1} << (n + 5)) - 0x3C) bits = n;
  return bits;
}

}  // namespace

std::expected<void, std::string> pak_distilled_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                                      const std::string& entry) {
  auto damaged = [&](const char* why) { return detail::packed_damage(entry, why); };
  static const PositionTable positions;
  auto reader = std::make_unique<detail::PullReader>(in);
  auto& r = *reader;
  auto count = r.bits_lsb(16);
  if (!count) return std::unexpected(count.error());
  auto width = r.bits_lsb(8);
  if (!width) return std::unexpected(width.error());
  if (r.overrun()) {
    // Input that ends inside the header is accepted only when nothing is to be written.
    if (size == 0) return {};
    return damaged("it ends before its code tree");
  }
  if (*count < 2 || *count > kMaxNodes || *width == 0 || *width > 16) return damaged("a bad code tree");
  std::vector<unsigned> nodes(*count);
  for (auto& n : nodes) {
    auto v = r.bits_lsb(*width);
    if (!v) return std::unexpected(v.error());
    n = *v;
  }
  if (r.overrun()) return damaged("it ends before its code tree");
  // Nodes come in pairs, the child for bit 0 and then for bit 1. A value of count or more is a
  // leaf for symbol value minus count, and the root is the last pair.
  const unsigned root = *count - 2;

  detail::LzWindow window(out, 13, size);
  while (!window.full()) {
    unsigned node = root, symbol = 0;
    for (;;) {
      // Both children of the node must lie inside the array.
      if (node + 1 >= nodes.size()) return damaged("a bad code tree");
      auto bit = r.bits_lsb(1);
      if (!bit) return std::unexpected(bit.error());
      unsigned child = nodes[node + *bit];
      if (child >= nodes.size()) {
        symbol = child - static_cast<unsigned>(nodes.size());
        break;
      }
      if (r.overrun()) break;
      node = child;
    }
    if (r.overrun()) return damaged("it ends before its end code");
    if (symbol < 256) {
      if (auto w = window.put(static_cast<char>(symbol)); !w) return w;
      continue;
    }
    if (symbol == kEnd) break;
    // Symbol 257 gives the shortest match, 3 bytes.
    unsigned length = symbol - 257 + 3;
    unsigned code = 0, upper = 0;
    bool found = false;
    // Position bits fill from the lowest up, and the first length from 3 on that has an entry ends
    // the read.
    for (unsigned len = 1; len <= 8 && !found; ++len) {
      auto bit = r.bits_lsb(1);
      if (!bit) return std::unexpected(bit.error());
      code |= *bit << (len - 1);
      if (len >= 3 && positions.symbol[len][code] >= 0) {
        upper = static_cast<unsigned>(positions.symbol[len][code]);
        found = true;
      }
    }
    if (!found) return damaged("a bad position code");
    unsigned extra_bits = lower_bits(window.done());
    auto low = r.bits_lsb(extra_bits);
    if (!low) return std::unexpected(low.error());
    if (r.overrun()) return damaged("it ends before its end code");
    unsigned offset = (upper << extra_bits) + *low + 1;
    if (auto w = window.copy_back(offset - 1, length); !w) return w;
  }
  return window.flush();
}

}  // namespace qlb::codecs
