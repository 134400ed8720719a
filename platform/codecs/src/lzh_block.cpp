// The static-Huffman block coding shared by LHA -lh4- to -lh7-, ZOO method 2 and
// ARJ methods 1 to 3.
#include <memory>

#include "lzh_block_loop.hpp"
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
        rules_{16, options.zero_block_ends ? detail::EmptyBlock::EndsData : detail::EmptyBlock::Holds65536,
               !options.window_of_spaces,
               {kNc, options.position_codes, options.position_bits, long_zero_run, false}} {}

  std::expected<void, std::string> run(const std::string& entry) {
    return detail::run_lzh_blocks(r_, window_, rules_, *this, entry);
  }

  std::expected<unsigned, std::string> match_length(unsigned code) { return code - 256 + kThreshold; }

  std::expected<unsigned, std::string> match_distance(unsigned code) { return detail::lha_distance(r_, code); }

 private:
  detail::PullReader r_;
  detail::LzWindow window_;
  detail::LzhBlockRules rules_;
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
