#include "quillbark/codecs/squeeze.hpp"

#include <array>
#include <memory>

#include "packed_damage.hpp"
#include "pull_reader.hpp"
#include "quillbark/codecs/rle90.hpp"

namespace qlb::codecs {
namespace {

constexpr unsigned kMaxNodes = 256;
constexpr int kEndSymbol = 256;

}  // namespace

std::expected<void, std::string> squeeze_decode(const ByteSource& in, const ByteSink& out, const std::string& entry) {
  auto damaged = [&](const char* why) { return detail::packed_damage(entry, why); };
  auto reader = std::make_unique<detail::PullReader>(in);
  auto& r = *reader;
  auto lo = r.bits_lsb(16);
  if (!lo) return std::unexpected(lo.error());
  if (r.overrun()) return damaged("it ends before its code tree");
  const unsigned count = *lo;
  if (count > kMaxNodes) return damaged("a code tree of more than 256 nodes");
  if (count == 0) return {};  // an empty file
  std::array<std::array<int, 2>, kMaxNodes> nodes{};
  for (unsigned i = 0; i < count; ++i) {
    for (int side = 0; side < 2; ++side) {
      auto v = r.bits_lsb(16);
      if (!v) return std::unexpected(v.error());
      int value = static_cast<std::int16_t>(static_cast<std::uint16_t>(*v));
      if (value >= static_cast<int>(count) || value < -(kEndSymbol + 1)) return damaged("a bad code tree");
      nodes[i][side] = value;
    }
  }
  if (r.overrun()) return damaged("it ends before its code tree");

  Rle90Expander rle(out);
  std::array<char, 4096> pending{};
  std::size_t used = 0;
  int node = 0;
  for (;;) {
    auto bit = r.bits_lsb(1);
    if (!bit) return std::unexpected(bit.error());
    if (r.overrun()) return damaged("it ends before its end code");
    int next = nodes[static_cast<unsigned>(node)][*bit];
    if (next >= 0) {
      node = next;
      continue;
    }
    int symbol = -(next + 1);
    node = 0;
    if (symbol == kEndSymbol) break;
    pending[used++] = static_cast<char>(symbol);
    if (used == pending.size()) {
      if (auto w = rle.put(std::span<const char>(pending.data(), used)); !w) return w;
      used = 0;
    }
  }
  if (auto w = rle.put(std::span<const char>(pending.data(), used)); !w) return w;
  return rle.finish();
}

}  // namespace qlb::codecs
