// The static-Huffman block coding shared by LHA -lh4- to -lh7-, ZOO method 2 and
// ARJ methods 1 to 3.
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "lz_window.hpp"
#include "lzh_code.hpp"
#include "pull_reader.hpp"
#include "quillbark/codecs/lzh.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::codecs {
namespace {

constexpr unsigned kNc = 510;  // 256 bytes and 254 match lengths
constexpr unsigned kNt = 19;
constexpr unsigned kThreshold = 3;

using Huffman = detail::LzhCode;

class BlockDecoder {
 public:
  BlockDecoder(const ByteSource& in, const ByteSink& out, std::uint64_t size, const LzhBlockOptions& options)
      : r_(in), window_(out, options.window_bits, size), options_(options) {}

  std::expected<bool, std::string> read_pt(Huffman& h, unsigned nn, unsigned nbit, int special) {
    return detail::read_lzh_pt(r_, h, nn, nbit, special);
  }

  std::expected<bool, std::string> read_c() {
    auto n = r_.bits_msb(9);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      auto v = r_.bits_msb(9);
      if (!v) return std::unexpected(v.error());
      if (*v >= kNc) return false;
      detail::make_single_lzh_code(c_, *v);
      return true;
    }
    if (*n > kNc) return false;
    std::vector<unsigned char> lengths(kNc, 0);
    unsigned i = 0;
    while (i < *n) {
      auto s = detail::decode_lzh(r_, t_);
      if (!s) return std::unexpected(s.error());
      if (!*s || r_.overrun()) return false;
      unsigned zeros = 0;
      if (**s == 0) {
        zeros = 1;
      } else if (**s == 1) {
        auto v = r_.bits_msb(4);
        if (!v) return std::unexpected(v.error());
        zeros = *v + 3;
      } else if (**s == 2) {
        auto v = r_.bits_msb(9);
        if (!v) return std::unexpected(v.error());
        zeros = *v + 20;
      } else {
        lengths[i++] = static_cast<unsigned char>(**s - 2);
        continue;
      }
      if (i + zeros > kNc) return false;
      i += zeros;
    }
    return detail::build_lzh_code(c_, lengths);
  }

  std::expected<void, std::string> run(const std::string& entry) {
    auto damaged = [&](const char* why) {
      return std::unexpected(qlb::format("The packed data of '{}' is damaged ({})", entry, why));
    };
    unsigned block = 0;
    bool in_block = false;
    while (!window_.full()) {
      if (!in_block || block == 0) {
        auto b = r_.bits_msb(16);
        if (!b) return std::unexpected(b.error());
        if (r_.overrun()) return damaged("it ends early");
        if (*b == 0 && options_.zero_block_ends) break;
        block = *b == 0 ? 65536 : *b;
        in_block = true;
        // Each table is read only when the one before it was sound (the C lengths are T-coded).
        for (int table = 0; table < 3; ++table) {
          auto step = table == 0   ? read_pt(t_, kNt, 5, 3)
                      : table == 1 ? read_c()
                                   : read_pt(p_, options_.position_codes, options_.position_bits, -1);
          if (!step) return std::unexpected(step.error());
          if (!*step) return damaged("a bad code table");
        }
      }
      --block;
      auto sym = detail::decode_lzh(r_, c_);
      if (!sym) return std::unexpected(sym.error());
      if (!*sym) return damaged("a bad code");
      if (r_.overrun()) return damaged("it ends early");
      if (**sym < 256) {
        if (auto w = window_.put(static_cast<char>(**sym)); !w) return w;
        continue;
      }
      unsigned length = **sym - 256 + kThreshold;
      auto pc = detail::decode_lzh(r_, p_);
      if (!pc) return std::unexpected(pc.error());
      if (!*pc) return damaged("a bad code");
      unsigned dist = **pc;
      if (dist > 1) {
        auto extra = r_.bits_msb(dist - 1);
        if (!extra) return std::unexpected(extra.error());
        dist = (1u << (dist - 1)) + *extra;
      }
      if (r_.overrun()) return damaged("it ends early");
      if (dist >= window_.capacity()) return damaged("a match from outside the window");
      if (!options_.window_of_spaces && dist + 1 > window_.done()) return damaged("a match before the start");
      if (auto w = window_.copy_back(dist, length); !w) return w;
    }
    return window_.flush();
  }

 private:
  detail::PullReader r_;
  detail::LzWindow window_;
  LzhBlockOptions options_;
  Huffman t_, c_, p_;
};

}  // namespace

std::expected<void, std::string> lzh_block_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                                  const LzhBlockOptions& options, const std::string& entry) {
  if (options.window_bits < 10 || options.window_bits > 16 || options.position_codes > 18)
    return std::unexpected(qlb::format("The packed data of '{}' uses an unknown window", entry));
  auto decoder = std::make_unique<BlockDecoder>(in, out, size, options);
  return decoder->run(entry);
}

}  // namespace qlb::codecs
