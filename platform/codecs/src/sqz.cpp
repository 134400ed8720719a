// SQZ's LZH-style blocks. Two length schemes: methods 1 and 2 give every length
// its own code up to 194 and pairs of lengths one code with an extra bit above
// that; methods 3 and 4 code lengths as a base and extra bits from 32 codes.
// Two distance schemes: methods 1 and 3 take LHA's powers of two, methods 2 and
// 4 a finer table of bases.
#include "quillbark/codecs/sqz.hpp"

#include <array>
#include <memory>

#include "lz_window.hpp"
#include "lzh_code.hpp"
#include "pull_reader.hpp"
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

// A run that reaches past the declared count only fills up to it.
constexpr detail::LzhTableShape kTables{kNc, kNp, 5, long_zero_run, true};

class SqzDecoder {
 public:
  SqzDecoder(const ByteSource& in, const ByteSink& out, std::uint64_t size, unsigned method)
      : r_(in), window_(out, kWindowBits, size, '\0'), method_(method) {
    for (unsigned k = 1; k <= kSpaces; ++k) window_.at(static_cast<unsigned>(window_.capacity() - k)) = ' ';
  }

  std::expected<void, std::string> run(const std::string& entry) {
    auto damaged = [&](const char* why) {
      return std::unexpected(qlb::format("The packed data of '{}' is damaged ({})", entry, why));
    };
    unsigned block = 0;
    while (!window_.full()) {
      if (block == 0) {
        auto b = r_.bits_msb(14);
        if (!b) return std::unexpected(b.error());
        if (r_.overrun()) return damaged("it ends early");
        if (*b == 0) return damaged("an empty block");
        block = *b;
        auto tables = detail::read_lzh_tables(r_, codes_, kTables);
        if (!tables) return std::unexpected(tables.error());
        if (!*tables) return damaged("a bad code table");
      }
      --block;
      auto sym = detail::decode_lzh(r_, codes_.c);
      if (!sym) return std::unexpected(sym.error());
      if (!*sym) return damaged("a bad code");
      if (r_.overrun()) return damaged("it ends early");
      if (**sym < 256) {
        if (auto w = window_.put(static_cast<char>(**sym)); !w) return w;
        continue;
      }
      auto length = match_length(**sym);
      if (!length) return std::unexpected(length.error());
      auto pc = detail::decode_lzh(r_, codes_.p);
      if (!pc) return std::unexpected(pc.error());
      if (!*pc) return damaged("a bad code");
      auto distance = match_distance(**pc);
      if (!distance) return std::unexpected(distance.error());
      if (r_.overrun()) return damaged("it ends early");
      if (*distance >= window_.capacity()) return damaged("a match from outside the window");
      if (auto w = window_.copy_back(*distance, *length); !w) return w;
    }
    return window_.flush();
  }

 private:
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
    if (code < 2) return code;
    // Codes past 16 would reach beyond any window; the caller refuses the distance.
    if (code > 16) return 1u << 16;
    auto extra = r_.bits_msb(code - 1);
    if (!extra) return extra;
    return (1u << (code - 1)) + *extra;
  }

  detail::PullReader r_;
  detail::LzWindow window_;
  unsigned method_;
  detail::LzhBlockCodes codes_;
};

}  // namespace

std::expected<void, std::string> sqz_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                            unsigned method, const std::string& entry) {
  if (method < 1 || method > 4) return std::unexpected(qlb::format("'{}' uses an unknown SQZ method", entry));
  auto decoder = std::make_unique<SqzDecoder>(in, out, size, method);
  return decoder->run(entry);
}

}  // namespace qlb::codecs
