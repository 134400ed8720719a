#include "quillbark/codecs/arj_fastest.hpp"

#include <memory>

#include "lz_window.hpp"
#include "packed_damage.hpp"
#include "pull_reader.hpp"

namespace qlb::codecs {
namespace {

// Counts 1-bits up to `most`, reading the 0 that stops a shorter run.
std::expected<unsigned, std::string> ones(detail::PullReader& r, unsigned most) {
  unsigned n = 0;
  while (n < most) {
    auto bit = r.bits_msb(1);
    if (!bit) return std::unexpected(bit.error());
    if (*bit == 0) break;
    ++n;
  }
  return n;
}

}  // namespace

std::expected<void, std::string> arj_fastest_decode(const ByteSource& in, const ByteSink& out, std::uint64_t size,
                                                    const std::string& entry) {
  auto damaged = [&](const char* why) { return detail::packed_damage(entry, why); };
  auto reader = std::make_unique<detail::PullReader>(in);
  auto& r = *reader;
  detail::LzWindow window(out, 15, size, '\0');
  while (!window.full()) {
    auto k = ones(r, 7);
    if (!k) return std::unexpected(k.error());
    if (*k == 0) {
      auto c = r.bits_msb(8);
      if (!c) return std::unexpected(c.error());
      if (r.overrun()) return damaged("it ends early");
      if (auto w = window.put(static_cast<char>(*c)); !w) return w;
      continue;
    }
    auto extra = r.bits_msb(*k);
    if (!extra) return std::unexpected(extra.error());
    unsigned length = (1u << *k) - 1 + *extra + 2;
    auto j = ones(r, 4);
    if (!j) return std::unexpected(j.error());
    auto low = r.bits_msb(9 + *j);
    if (!low) return std::unexpected(low.error());
    if (r.overrun()) return damaged("it ends early");
    unsigned distance = (1u << (9 + *j)) - 512 + *low;
    if (distance + 1 > window.done()) return damaged("a match before the start");
    if (auto w = window.copy_back(distance, length); !w) return w;
  }
  return window.flush();
}

}  // namespace qlb::codecs
