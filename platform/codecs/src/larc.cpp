// LArc's two methods, plain LZSS over a ring whose positions are absolute:
// -lz5- has a flag byte for each eight items (bit set: a literal byte; clear: two
// bytes of a 12-bit position and a 4-bit length), over a 4 KiB ring that LArc
// pre-fills with runs, ramps, zeros and spaces so that early matches find them;
// -lzs- takes one flag bit per item (a literal of 8 bits, or an 11-bit position
// and a 4-bit length) over a 2 KiB ring of spaces.
#include <memory>

#include "lz_window.hpp"
#include "pull_reader.hpp"
#include "quillbark/codecs/lzh.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::codecs {

std::expected<void, std::string> lz5_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                            const std::string& entry) {
  auto reader = std::make_unique<detail::PullReader>(in);
  auto& r = *reader;
  detail::LzWindow window(out, 12, size);
  // LArc's ring: each byte value 13 times, the values up, then down, 128 zeros,
  // and spaces up to where writing starts (18 bytes before the ring's end).
  unsigned at = 0;
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned k = 0; k < 13; ++k) window.at(at++) = static_cast<char>(v);
  for (unsigned v = 0; v < 256; ++v) window.at(at++) = static_cast<char>(v);
  for (unsigned v = 0; v < 256; ++v) window.at(at++) = static_cast<char>(255 - v);
  for (unsigned k = 0; k < 128; ++k) window.at(at++) = 0;
  window.start_at(4096 - 18);
  while (!window.full()) {
    auto flags = r.byte();
    if (!flags) return std::unexpected(flags.error());
    for (unsigned bit = 0; bit < 8 && !window.full(); ++bit) {
      if (r.overrun()) return std::unexpected(qlb::format("The packed data of '{}' is damaged (it ends early)", entry));
      if ((*flags >> bit) & 1) {
        auto c = r.byte();
        if (!c) return std::unexpected(c.error());
        if (auto w = window.put(static_cast<char>(*c)); !w) return w;
        continue;
      }
      auto lo = r.byte();
      if (!lo) return std::unexpected(lo.error());
      auto hi = r.byte();
      if (!hi) return std::unexpected(hi.error());
      unsigned position = *lo | ((*hi & 0xF0u) << 4);
      if (auto w = window.copy_from(position, (*hi & 0x0Fu) + 3); !w) return w;
    }
    if (r.overrun()) return std::unexpected(qlb::format("The packed data of '{}' is damaged (it ends early)", entry));
  }
  return window.flush();
}

std::expected<void, std::string> lzs_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                            const std::string& entry) {
  auto reader = std::make_unique<detail::PullReader>(in);
  auto& r = *reader;
  detail::LzWindow window(out, 11, size);
  window.start_at(2048 - 17);
  while (!window.full()) {
    auto literal = r.bits_msb(1);
    if (!literal) return std::unexpected(literal.error());
    if (*literal) {
      auto c = r.bits_msb(8);
      if (!c) return std::unexpected(c.error());
      if (r.overrun()) break;
      if (auto w = window.put(static_cast<char>(*c)); !w) return w;
      continue;
    }
    auto position = r.bits_msb(11);
    if (!position) return std::unexpected(position.error());
    auto length = r.bits_msb(4);
    if (!length) return std::unexpected(length.error());
    if (r.overrun()) break;
    if (auto w = window.copy_from(*position, *length + 2); !w) return w;
  }
  if (r.overrun()) return std::unexpected(qlb::format("The packed data of '{}' is damaged (it ends early)", entry));
  return window.flush();
}

}  // namespace qlb::codecs
