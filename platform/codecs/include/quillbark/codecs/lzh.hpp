// The LZH family of LZ77 decoders of the DOS-era archivers, one header for all of
// them, each a function over a ByteSource and a ByteSink:
//
// - the static-Huffman block coding of LHA -lh4- to -lh7-, of ZOO's method 2 and
//   of ARJ methods 1 to 3: blocks of codes, each with its own three code tables
//   (literals and lengths, their code lengths, positions); LzhBlockOptions tells
//   the variants apart;
// - LHarc's -lh1-: adaptive Huffman codes for literals and lengths over a 4 KiB
//   window, positions by a fixed code;
// - LArc's -lz5- (4 KiB window, a flag byte per eight items) and -lzs- (2 KiB,
//   one flag bit per item), whose windows start filled as LArc filled them.
//
// Memory is the window (at most 64 KiB) and a few small tables. Decoding stops
// at the given size; packed data that ends first, a code table that cannot be
// built or a match from outside the window ends with an error naming `entry`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

struct LzhBlockOptions {
  unsigned window_bits = 13;     // 12 (-lh4-) to 16 (-lh7-)
  unsigned position_codes = 14;  // the most position codes a block may declare
  unsigned position_bits = 4;    // width of the position table's count
  bool zero_block_ends = false;  // ZOO ends its data with a block of no codes
  bool window_of_spaces = true;  // LHA starts its window as spaces; ZOO refuses matches before the start
};

inline constexpr LzhBlockOptions kLh4{12, 14, 4};
inline constexpr LzhBlockOptions kLh5{13, 14, 4};
inline constexpr LzhBlockOptions kLh6{15, 16, 5};
inline constexpr LzhBlockOptions kLh7{16, 17, 5};

std::expected<void, std::string> lzh_block_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                                  const LzhBlockOptions& options, const std::string& entry);

std::expected<void, std::string> lh1_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                            const std::string& entry);

std::expected<void, std::string> lz5_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                            const std::string& entry);
std::expected<void, std::string> lzs_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                            const std::string& entry);

}  // namespace qlb::codecs
