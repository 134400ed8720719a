// SQZ's LZH-style blocks. Two length schemes: methods 1 and 2 give every length
// its own code up to 194 and pairs of lengths one code with an extra bit above
// that; methods 3 and 4 code lengths as a base and extra bits from 32 codes.
// Two distance schemes: methods 1 and 3 take LHA's powers of two, methods 2 and
// 4 a finer table of bases.
#include "quillbark/codecs/sqz.hpp"

#include <array>
#include <memory>

#include "lzh_block_loop.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::codecs {
namespace {

constexpr unsigned kWindowBits = 15;
constexpr unsigned kNc = 511;  // 256 bytes and 255 length codes
constexpr unsigned kNp = 31;
constexpr unsigned kLengthBias = 253;  // a length code's value less this is the match length
constexpr unsigned kPairedLengths = 0x1C0;
constexpr unsigned kSpaces = 64;

constexpr std::array<unsigned char, 32> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                        3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6};
constexpr std::array<unsigned short, 32> kLengthBase = {0,  1,  2,  3,  4,  5,   6,   7,   8,   10,  12,
                                                        14, 16, 20, 24, 28, 32,  40,  48,  56,  64,  80,
                                                        96, 112, 128, 160, 192, 224, 256, 320, 384, 448};
constexpr std::array<unsigned char, kNp> kDistanceExtra = {0, 0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5, 6,
                                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<unsigned short, kNp> kDistanceBase = {
    0,   1,   2,   3,   4,    5,    7,    9,    13,   17,   25,   33,    49,    65,    97,   129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// The long run of zeros in the C table: 20 and up in 7-bit steps, a step of 127
// meaning another follows.
std::expected<unsigned, std::string> long_zero_run(detail::PullReader& r) {
  unsigned zeros = 20;
  for (;;) {
    auto v = r.bits_msb(7);
    if (!v) return std::unexpected(v.error());
    zeros += *v;
    if (*v != 127 || zeros > kNc || r.overrun()) return zeros;
  }
}

// A block's count is 14 bits and a count of zero is damage; the window is preset, so
// a match may reach before the first byte; a run of zeros past the C table's count
// only fills up to it.
constexpr detail::LzhBlockRules kBlocks{14, detail::EmptyBlock::IsDamaged, false, {kNc, kNp, 5, long_zero_run, true}};

class SqzDecoder {
 public:
  SqzDecoder(const ByteSource& in, const ByteSink& out, std::uint64_t size, unsigned method)
      : r_(in), window_(out, kWindowBits, size, '\0'), method_(method) {
    for (unsigned k = 1; k <= kSpaces; ++k) window_.at(static_cast<unsigned>(window_.capacity() - k)) = ' ';
  }

  std::expected<void, std::string> run(const std::string& entry) {
    return detail::run_lzh_blocks(r_, window_, kBlocks, *this, entry);
  }

  std::expected<unsigned, std::string> match_length(unsigned code) {
    if (method_ <= 2) {
      if (code < kPairedLengths) return code - kLengthBias;
      auto extra = r_.bits_msb(1);
      if (!extra) return extra;
      return (code - kPairedLengths) * 2 + *extra + kPairedLengths - kLengthBias;
    }
    if (code >= 256 + kLengthBase.size()) return code - kLengthBias;
    const unsigned k = code - 256;
    auto extra = r_.bits_msb(kLengthExtra[k]);
    if (!extra) return extra;
    return kLengthBase[k] + *extra + 3;
  }

  std::expected<unsigned, std::string> match_distance(unsigned code) {
    if (method_ == 2 || method_ == 4) {
      auto extra = r_.bits_msb(kDistanceExtra[code]);
      if (!extra) return extra;
      return kDistanceBase[code] + *extra;
    }
    // Codes past 16 would reach beyond any window; the loop refuses the distance.
    if (code > 16) return 1u << 16;
    return detail::lha_distance(r_, code);
  }

 private:
  detail::PullReader r_;
  detail::LzWindow window_;
  unsigned method_;
};

}  // namespace

std::expected<void, std::string> sqz_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                            unsigned method, const std::string& entry) {
  if (method < 1 || method > 4) return std::unexpected(qlb::format("'{}' uses an unknown SQZ method", entry));
  auto decoder = std::make_unique<SqzDecoder>(in, out, size, method);
  return decoder->run(entry);
}

}  // namespace qlb::codecs
