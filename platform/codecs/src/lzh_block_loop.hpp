// The block loop of the LZH family (LHA -lh4- to -lh7-, ZOO method 2, ARJ 1 to 3,
// SQZ 1 to 4): each block opens with its count of codes and its three tables, then
// a literal goes into the window and a match copies back in it. The formats differ
// in the width of the count, in what a count of zero means and in how a match's
// length and distance follow from their codes; the rest is one loop, so a damaged
// stream fails at the same steps with the same texts in all of them.
#pragma once

#include <expected>
#include <string>

#include "lz_window.hpp"
#include "lzh_code.hpp"
#include "packed_damage.hpp"
#include "pull_reader.hpp"

namespace qlb::codecs::detail {

// What a block count of zero means.
enum class EmptyBlock {
  Holds65536,  // LHA and ARJ: a full 65,536 codes (their 16-bit counter wraps)
  EndsData,    // ZOO: the data ends there
  IsDamaged,   // SQZ: no writer makes one
};

struct LzhBlockRules {
  unsigned count_bits;       // width of a block's count of codes
  EmptyBlock empty;
  bool refuse_before_start;  // the window holds nothing before the first byte (ZOO, ARJ)
  LzhTableShape tables;
};

// LHA's position code: n above 1 stands for 2^(n-1) plus n-1 more bits.
inline std::expected<unsigned, std::string> lha_distance(PullReader& r, unsigned code) {
  if (code <= 1) return code;
  auto extra = r.bits_msb(code - 1);
  if (!extra) return extra;
  return (1u << (code - 1)) + *extra;
}

// `Matches` gives a match's length from its code (at least 256) and its distance
// from its position code, reading any extra bits they take:
//   std::expected<unsigned, std::string> match_length(unsigned code);
//   std::expected<unsigned, std::string> match_distance(unsigned code);
template <typename Matches>
std::expected<void, std::string> run_lzh_blocks(PullReader& r, LzWindow& window, const LzhBlockRules& rules,
                                                Matches& matches, const std::string& entry) {
  auto damaged = [&](const char* why) { return packed_damage(entry, why); };
  LzhBlockCodes codes;
  unsigned block = 0;
  while (!window.full()) {
    if (block == 0) {
      auto b = r.bits_msb(rules.count_bits);
      if (!b) return std::unexpected(b.error());
      if (r.overrun()) return damaged("it ends early");
      if (*b == 0 && rules.empty == EmptyBlock::EndsData) break;
      if (*b == 0 && rules.empty == EmptyBlock::IsDamaged) return damaged("an empty block");
      block = *b == 0 ? 65536 : *b;
      auto tables = read_lzh_tables(r, codes, rules.tables);
      if (!tables) return std::unexpected(tables.error());
      if (!*tables) return damaged("a bad code table");
    }
    --block;
    auto sym = decode_lzh(r, codes.c);
    if (!sym) return std::unexpected(sym.error());
    if (!*sym) return damaged("a bad code");
    if (r.overrun()) return damaged("it ends early");
    if (**sym < 256) {
      if (auto w = window.put(static_cast<char>(**sym)); !w) return w;
      continue;
    }
    auto length = matches.match_length(**sym);
    if (!length) return std::unexpected(length.error());
    auto pc = decode_lzh(r, codes.p);
    if (!pc) return std::unexpected(pc.error());
    if (!*pc) return damaged("a bad code");
    auto distance = matches.match_distance(**pc);
    if (!distance) return std::unexpected(distance.error());
    if (r.overrun()) return damaged("it ends early");
    if (*distance >= window.capacity()) return damaged("a match from outside the window");
    if (rules.refuse_before_start && *distance + 1 > window.done()) return damaged("a match before the start");
    if (auto w = window.copy_back(*distance, *length); !w) return w;
  }
  return window.flush();
}

}  // namespace qlb::codecs::detail
