#include "rar_filters.hpp"

#include <cstdlib>
#include <cstring>

namespace qlb::codecs::detail {
namespace {

std::uint32_t crc32(std::span<const std::uint8_t> data) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::uint8_t b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::unexpected<std::string> bad_filter(const char* name) {
  return std::unexpected(std::string("RAR data is damaged: the ") + name + " filter has impossible parameters");
}

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Call and jump targets were made absolute within a notional 16 MiB file; the
// filter makes those that fall inside it relative to their place again.
void e8(std::vector<std::uint8_t>& d, std::uint32_t file_offset, bool e9_too) {
  constexpr std::uint32_t kFileSize = 0x1000000;
  if (d.size() < 5) return;
  for (std::size_t i = 0; i + 5 <= d.size(); ++i) {
    if (d[i] != 0xE8 && !(e9_too && d[i] == 0xE9)) continue;
    std::uint32_t pos = file_offset + static_cast<std::uint32_t>(i) + 1;
    std::uint32_t addr = get32(&d[i + 1]);
    if (addr & 0x80000000u) {
      if (((addr + pos) & 0x80000000u) == 0) put32(&d[i + 1], addr + kFileSize);
    } else if (addr < kFileSize) {
      put32(&d[i + 1], addr - pos);
    }
    i += 4;
  }
}

std::uint32_t bundle_bits(const std::uint8_t* p, unsigned pos, unsigned count) {
  std::uint32_t v = get32(p + pos / 8) >> (pos & 7);
  return v & (0xFFFFFFFFu >> (32 - count));
}
void set_bundle_bits(std::uint8_t* p, std::uint32_t value, unsigned pos, unsigned count) {
  p += pos / 8;
  unsigned shift = pos & 7;
  std::uint64_t mask = ((std::uint64_t{1} << count) - 1) << shift;
  std::uint64_t word = get32(p) | std::uint64_t{p[4]} << 32;
  word = (word & ~mask) | ((std::uint64_t{value} << shift) & mask);
  put32(p, static_cast<std::uint32_t>(word));
  p[4] = static_cast<std::uint8_t>(word >> 32);
}

// IA-64 code comes in 16-byte bundles of three 41-bit slots after a 5-bit template;
// the template says which slots may hold a branch, whose 20-bit target was made
// absolute in 16-byte units.
void itanium(std::vector<std::uint8_t>& d, std::uint32_t file_offset) {
  static constexpr std::uint8_t kSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  if (d.size() < 21) return;
  std::uint32_t bundle = file_offset >> 4;
  for (std::size_t at = 0; at + 21 < d.size(); at += 16, ++bundle) {
    std::uint8_t* p = &d[at];
    int t = (p[0] & 0x1F) - 0x10;
    if (t < 0) continue;
    unsigned slots = kSlots[t];
    for (unsigned s = 0; s < 3; ++s) {
      if ((slots & (1u << s)) == 0) continue;
      unsigned start = s * 41 + 5;
      if (bundle_bits(p, start + 37, 4) != 5) continue;
      std::uint32_t target = bundle_bits(p, start + 13, 20);
      set_bundle_bits(p, (target - bundle) & 0xFFFFF, start + 13, 20);
    }
  }
}

// Bytes of each channel were stored as differences from the channel's previous byte.
void delta(std::vector<std::uint8_t>& d, std::uint32_t channels, std::vector<std::uint8_t>& out) {
  out.resize(d.size());
  std::size_t src = 0;
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::uint8_t prev = 0;
    for (std::size_t i = c; i < d.size(); i += channels) out[i] = prev = static_cast<std::uint8_t>(prev - d[src++]);
  }
  d.swap(out);
}

// 24-bit pixels predicted from the left, upper and upper-left neighbours (the
// closest of the three to their linear estimate), then green added back to red and
// blue.
void rgb(std::vector<std::uint8_t>& d, std::uint32_t width, std::uint32_t pos_r, std::vector<std::uint8_t>& out) {
  const std::size_t n = d.size();
  out.assign(n, 0);
  std::size_t src = 0;
  for (unsigned c = 0; c < 3; ++c) {
    unsigned prev = 0;
    for (std::size_t i = c; i < n; i += 3) {
      unsigned predicted = prev;
      if (i >= width + 3) {
        int upper = out[i - width];
        int upper_left = out[i - width - 3];
        int estimate = static_cast<int>(prev) + upper - upper_left;
        int pa = std::abs(estimate - static_cast<int>(prev));
        int pb = std::abs(estimate - upper);
        int pc = std::abs(estimate - upper_left);
        if (pa <= pb && pa <= pc)
          predicted = prev;
        else if (pb <= pc)
          predicted = static_cast<unsigned>(upper);
        else
          predicted = static_cast<unsigned>(upper_left);
      }
      prev = static_cast<std::uint8_t>(predicted - d[src++]);
      out[i] = static_cast<std::uint8_t>(prev);
    }
  }
  for (std::size_t i = pos_r; i + 2 < n; i += 3) {
    std::uint8_t g = out[i + 1];
    out[i] = static_cast<std::uint8_t>(out[i] + g);
    out[i + 2] = static_cast<std::uint8_t>(out[i + 2] + g);
  }
  d.swap(out);
}

// Each channel runs an adaptive linear predictor over its last three deltas; every
// 32 bytes the weight whose change would have cut the error most is nudged.
void audio(std::vector<std::uint8_t>& d, std::uint32_t channels, std::vector<std::uint8_t>& out) {
  const std::size_t n = d.size();
  out.assign(n, 0);
  std::size_t src = 0;
  for (std::uint32_t c = 0; c < channels; ++c) {
    unsigned prev_byte = 0;
    int prev_delta = 0, d1 = 0, d2 = 0, d3 = 0;
    int k1 = 0, k2 = 0, k3 = 0;
    std::array<unsigned, 7> dif{};
    std::uint32_t count = 0;
    for (std::size_t i = c; i < n; i += channels, ++count) {
      d3 = d2;
      d2 = prev_delta - d1;
      d1 = prev_delta;
      unsigned predicted = 8 * prev_byte + static_cast<unsigned>(k1 * d1 + k2 * d2 + k3 * d3);
      predicted = (predicted >> 3) & 0xFF;
      unsigned cur = d[src++];
      predicted = (predicted - cur) & 0xFF;
      out[i] = static_cast<std::uint8_t>(predicted);
      prev_delta = static_cast<std::int8_t>(predicted - prev_byte);
      prev_byte = predicted;
      int e = static_cast<std::int8_t>(cur) * 8;
      dif[0] += static_cast<unsigned>(std::abs(e));
      dif[1] += static_cast<unsigned>(std::abs(e - d1));
      dif[2] += static_cast<unsigned>(std::abs(e + d1));
      dif[3] += static_cast<unsigned>(std::abs(e - d2));
      dif[4] += static_cast<unsigned>(std::abs(e + d2));
      dif[5] += static_cast<unsigned>(std::abs(e - d3));
      dif[6] += static_cast<unsigned>(std::abs(e + d3));
      if ((count & 0x1F) == 0) {
        unsigned min_dif = dif[0], best = 0;
        dif[0] = 0;
        for (unsigned j = 1; j < 7; ++j) {
          if (dif[j] < min_dif) {
            min_dif = dif[j];
            best = j;
          }
          dif[j] = 0;
        }
        switch (best) {
          case 1: if (k1 >= -16) --k1; break;
          case 2: if (k1 < 16) ++k1; break;
          case 3: if (k2 >= -16) --k2; break;
          case 4: if (k2 < 16) ++k2; break;
          case 5: if (k3 >= -16) --k3; break;
          case 6: if (k3 < 16) ++k3; break;
          default: break;
        }
      }
    }
  }
  d.swap(out);
}

}  // namespace

std::optional<RarFilterType> identify_rar_filter(std::span<const std::uint8_t> code) {
  struct Known {
    std::size_t length;
    std::uint32_t crc;
    RarFilterType type;
  };
  static constexpr Known kKnown[] = {
      {53, 0xAD576887, RarFilterType::e8},       {57, 0x3CD7E57E, RarFilterType::e8e9},
      {120, 0x3769893F, RarFilterType::itanium}, {29, 0x0E06077D, RarFilterType::delta},
      {149, 0x1C2C5DC8, RarFilterType::rgb},     {216, 0xBC85E701, RarFilterType::audio},
  };
  for (const Known& k : kKnown)
    if (code.size() == k.length && crc32(code) == k.crc) return k.type;
  return std::nullopt;
}

std::expected<void, std::string> run_rar_filter(RarFilterType type, std::vector<std::uint8_t>& block,
                                                const std::array<std::uint32_t, 7>& registers,
                                                std::uint32_t file_offset, std::vector<std::uint8_t>& scratch) {
  const std::size_t n = block.size();
  switch (type) {
    case RarFilterType::e8:
    case RarFilterType::e8e9:
      e8(block, file_offset, type == RarFilterType::e8e9);
      return {};
    case RarFilterType::itanium:
      itanium(block, file_offset);
      return {};
    case RarFilterType::delta:
      if (n > kRarFilterMemory / 2 || registers[0] == 0 || registers[0] > 1024) return bad_filter("DELTA");
      delta(block, registers[0], scratch);
      return {};
    case RarFilterType::rgb:
      if (n > kRarFilterMemory / 2 || n < 3 || registers[0] < 3 || registers[0] - 3 > n || registers[1] > 2)
        return bad_filter("RGB");
      rgb(block, registers[0] - 3, registers[1], scratch);
      return {};
    case RarFilterType::audio:
      if (n > kRarFilterMemory / 2 || registers[0] == 0 || registers[0] > 128) return bad_filter("AUDIO");
      audio(block, registers[0], scratch);
      return {};
  }
  return {};
}

}  // namespace qlb::codecs::detail
