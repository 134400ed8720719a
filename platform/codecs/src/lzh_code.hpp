// The code tables of the LZH block family (LHA -lh4- to -lh7-, ZOO method 2, ARJ
// 1 to 3, SQZ 1 to 4): canonical codes read most significant bit first, handed
// out by length and then by symbol, and the 3-bit-or-unary length tables that
// describe the code-length code and the position code, read in a block's order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pull_reader.hpp"

namespace qlb::codecs::detail {

inline constexpr unsigned kLzhMaxCodeLength = 16;
inline constexpr unsigned kLzhNt = 19;  // symbols of the code-length code

struct LzhCode {
  std::array<unsigned, kLzhMaxCodeLength + 1> count{};
  std::vector<unsigned> symbols;
  int single = -1;  // a code with one symbol and no bits
};

// False for lengths that promise more codes than there are bit patterns, or none at all.
inline bool build_lzh_code(LzhCode& h, const std::vector<unsigned char>& lengths) {
  h.count.fill(0);
  h.symbols.clear();
  h.single = -1;
  for (auto len : lengths) {
    if (len > kLzhMaxCodeLength) return false;
    ++h.count[len];
  }
  h.count[0] = 0;
  long room = 1;
  for (unsigned len = 1; len <= kLzhMaxCodeLength; ++len) {
    room = room * 2 - h.count[len];
    if (room < 0) return false;
  }
  for (unsigned len = 1; len <= kLzhMaxCodeLength; ++len)
    for (unsigned s = 0; s < lengths.size(); ++s)
      if (lengths[s] == len) h.symbols.push_back(s);
  return !h.symbols.empty();
}

inline void make_single_lzh_code(LzhCode& h, unsigned symbol) {
  h.count.fill(0);
  h.symbols.clear();
  h.single = static_cast<int>(symbol);
}

// The next symbol, or nullopt for a bit pattern no symbol has.
inline std::expected<std::optional<unsigned>, std::string> decode_lzh(PullReader& r, const LzhCode& h) {
  if (h.single >= 0) return static_cast<unsigned>(h.single);
  unsigned code = 0, first = 0, index = 0;
  for (unsigned len = 1; len <= kLzhMaxCodeLength; ++len) {
    auto b = r.bits_msb(1);
    if (!b) return std::unexpected(b.error());
    code |= *b;
    unsigned n = h.count[len];
    if (code < first + n) return h.symbols[index + (code - first)];
    index += n;
    first = (first + n) << 1;
    code <<= 1;
  }
  return std::nullopt;
}

// Reads a length table of the T or P kind: a count of `nbit` bits, then 3-bit
// lengths, 7 and up in unary; after the `special`-th length, 2 bits of zeros.
// False for a table that cannot be a code.
inline std::expected<bool, std::string> read_lzh_pt(PullReader& r, LzhCode& h, unsigned nn, unsigned nbit, int special) {
  auto n = r.bits_msb(nbit);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) {
    auto v = r.bits_msb(nbit);
    if (!v) return std::unexpected(v.error());
    if (*v >= nn) return false;
    make_single_lzh_code(h, *v);
    return true;
  }
  if (*n > nn) return false;
  std::vector<unsigned char> lengths(nn, 0);
  unsigned i = 0;
  while (i < *n) {
    auto len = r.bits_msb(3);
    if (!len) return std::unexpected(len.error());
    unsigned l = *len;
    if (l == 7) {
      for (;;) {
        auto b = r.bits_msb(1);
        if (!b) return std::unexpected(b.error());
        if (*b == 0) break;
        if (++l > kLzhMaxCodeLength || r.overrun()) return false;
      }
    }
    lengths[i++] = static_cast<unsigned char>(l);
    if (static_cast<int>(i) == special) {
      auto zeros = r.bits_msb(2);
      if (!zeros) return std::unexpected(zeros.error());
      for (unsigned k = 0; k < *zeros && i < nn; ++k) lengths[i++] = 0;
    }
  }
  return build_lzh_code(h, lengths);
}

// The three codes of a block: code lengths (T), literals and match lengths (C),
// and positions (P).
struct LzhBlockCodes {
  LzhCode t, c, p;
};

// What the formats of the family do differently in their tables.
struct LzhTableShape {
  unsigned nc;    // literal-and-length symbols
  unsigned np;    // position symbols
  unsigned pbit;  // bits of the position table's count
  // The zeros of the C table's long run (T code 2), read after the code.
  std::expected<unsigned, std::string> (*long_zero_run)(PullReader&);
  // A run of zeros past the C table's count fills only up to it; otherwise the table is bad.
  bool cut_runs_at_count;
};

// Reads the C table: a 9-bit count, then T-coded lengths where codes 0, 1 and 2
// are runs of zeros (one, 3 to 18, and the format's long run) and the others a
// length plus 2. False for a table that cannot be a code.
inline std::expected<bool, std::string> read_lzh_c(PullReader& r, LzhBlockCodes& codes, const LzhTableShape& shape) {
  auto n = r.bits_msb(9);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) {
    auto v = r.bits_msb(9);
    if (!v) return std::unexpected(v.error());
    if (*v >= shape.nc) return false;
    make_single_lzh_code(codes.c, *v);
    return true;
  }
  if (*n > shape.nc) return false;
  std::vector<unsigned char> lengths(shape.nc, 0);
  unsigned i = 0;
  while (i < *n) {
    auto s = decode_lzh(r, codes.t);
    if (!s) return std::unexpected(s.error());
    if (!*s || r.overrun()) return false;
    unsigned zeros = 0;
    if (**s == 0) {
      zeros = 1;
    } else if (**s == 1) {
      auto v = r.bits_msb(4);
      if (!v) return std::unexpected(v.error());
      zeros = *v + 3;
    } else if (**s == 2) {
      auto v = shape.long_zero_run(r);
      if (!v) return std::unexpected(v.error());
      zeros = *v;
    } else {
      lengths[i++] = static_cast<unsigned char>(**s - 2);
      continue;
    }
    if (shape.cut_runs_at_count) {
      i = std::min(i + zeros, static_cast<unsigned>(*n));
    } else {
      if (i + zeros > shape.nc) return false;
      i += zeros;
    }
  }
  return build_lzh_code(codes.c, lengths);
}

// Reads a block's T, C and P tables, each only when the one before it was sound
// (the C lengths are T-coded). False when one of them cannot be a code.
inline std::expected<bool, std::string> read_lzh_tables(PullReader& r, LzhBlockCodes& codes, const LzhTableShape& shape) {
  for (int table = 0; table < 3; ++table) {
    auto step = table == 0   ? read_lzh_pt(r, codes.t, kLzhNt, 5, 3)
                : table == 1 ? read_lzh_c(r, codes, shape)
                             : read_lzh_pt(r, codes.p, shape.np, shape.pbit, -1);
    if (!step || !*step) return step;
  }
  return true;
}

}  // namespace qlb::codecs::detail
