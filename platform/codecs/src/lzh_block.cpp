// The static-Huffman block coding shared by LHA -lh4- to -lh7-, ZOO method 2 and
// ARJ methods 1 to 3.
#include <memory>
#include <optional>

#include "lz_window.hpp"
#include "lzh_code.hpp"
#include "pull_reader.hpp"
#include "quillbark/codecs/lzh.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::codecs {
namespace {

constexpr unsigned kNc = 510;  // 256 bytes and 254 match lengths
constexpr unsigned kThreshold = 3;

// The long run of zeros in the C table: 9 bits plus 20.
std::expected<unsigned, std::string> long_zero_run(detail::PullReader& r) {
  auto v = r.bits_msb(9);
  if (!v) return std::unexpected(v.error());
  return *v + 20;
}

class BlockDecoder {
 public:
  BlockDecoder(const ByteSource& in, const ByteSink& out, std::uint64_t size, const LzhBlockOptions& options)
      : r_(in),
        window_(out, options.window_bits, size),
        options_(options),
        shape_{kNc, options.position_codes, options.position_bits, long_zero_run, false} {}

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
        auto tables = detail::read_lzh_tables(r_, codes_, shape_);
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
      unsigned length = **sym - 256 + kThreshold;
      auto pc = detail::decode_lzh(r_, codes_.p);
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
  detail::LzhTableShape shape_;
  detail::LzhBlockCodes codes_;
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
