// Heavy 1 and 2, the static-Huffman packers of DMS: a literal-and-length code
// and an offset code, sent with a track or kept from an earlier one.
#include "dms_modes.hpp"

namespace qlb::codecs::dms {

bool HeavyCode::build(std::vector<unsigned char> l) {
  lengths = std::move(l);
  only.reset();
  return code.build(lengths) && !code.empty();
}

std::optional<unsigned> HeavyCode::decode(Bits& in) const {
  if (only) return *only;
  return code.decode(in);
}

namespace {

// A table is a count, then that many lengths; a count of 0 gives one symbol
// that is coded with no bits at all.
bool read_code(Bits& in, HeavyCode& code, unsigned count_bits, unsigned length_bits, unsigned max_symbols) {
  const unsigned n = in.get(count_bits);
  if (n == 0) {
    const unsigned only = in.get(count_bits);
    if (only >= max_symbols) return false;
    code.lengths.clear();
    code.code.clear();
    code.only = only;
    return true;
  }
  if (n > max_symbols) return false;
  std::vector<unsigned char> lengths(n);
  for (auto& l : lengths) l = static_cast<unsigned char>(in.get(length_bits));
  return code.build(std::move(lengths));
}

}  // namespace

Result unpack_heavy(Bits& in, HeavyState& s, bool heavy2, bool new_tables, std::span<unsigned char> out) {
  Ring& ring = heavy2 ? s.ring2 : s.ring1;
  std::uint32_t& last = heavy2 ? s.last_offset2 : s.last_offset1;
  const unsigned reuse = heavy2 ? 14 : 13;
  if (new_tables) {
    if (!read_code(in, s.literals, 9, 5, 510) || !read_code(in, s.offsets, 5, 4, reuse + 1))
      return std::unexpected(std::string("the track's Huffman tables are damaged"));
    s.have_tables = true;
  }
  if (!s.have_tables) return std::unexpected(std::string("the track has no Huffman tables to go on from"));
  for (std::size_t at = 0; at < out.size();) {
    const auto sym = s.literals.decode(in);
    if (!sym) return std::unexpected(std::string("a code that is not in the track's table"));
    if (*sym < 256) {
      const auto b = static_cast<unsigned char>(*sym);
      ring.bytes[ring.pos++ & ring.mask] = b;
      out[at++] = b;
    } else {
      const std::size_t length = *sym - 253;
      const auto p = s.offsets.decode(in);
      if (!p) return std::unexpected(std::string("an offset code that is not in the track's table"));
      std::uint32_t offset;
      if (*p == reuse) offset = last;
      else if (*p == 0) offset = 0;
      else offset = (1u << (*p - 1)) + in.get(*p - 1);
      last = offset;
      std::size_t from = ring.pos - offset - 1;
      for (std::size_t i = 0; i < length && at < out.size(); ++i) {
        const unsigned char b = ring.bytes[from++ & ring.mask];
        ring.bytes[ring.pos++ & ring.mask] = b;
        out[at++] = b;
      }
    }
    if (in.overrun()) return std::unexpected(std::string("the packed track ends early"));
  }
  return {};
}

}  // namespace qlb::codecs::dms
