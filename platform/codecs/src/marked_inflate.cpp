// Inflate (RFC 1951) into 16-bit elements. The output buffer begins with a 32 KiB prefix
// holding the markers kWindowMarker + 0 .. kWindowMarker + 32767, so a back-reference that
// reaches before the chunk copies markers exactly as it would copy bytes, and matches need no
// test of where they start. Codes are looked up in two levels (a primary table of the low
// bits, then a subtable for the longer codes), with the bits held in a 64-bit buffer that is
// topped up to at least 56 bits before every symbol: enough for the longest length code, its
// extra bits, the longest distance code and its extra bits.
#include "quillbark/codecs/marked_inflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qlb::codecs {
namespace {

// A table entry: bits to take (0-7), kind (8-11), extra bits or subtable width (12-15), value (16-31).
enum Kind : std::uint32_t { kLiteral = 0, kLength = 1, kEndOfBlock = 2, kSubtable = 3, kInvalid = 4, kDistance = 5 };
constexpr std::uint32_t entry(std::uint32_t bits, std::uint32_t kind, std::uint32_t extra, std::uint32_t value) {
  return bits | kind << 8 | extra << 12 | value << 16;
}
constexpr std::uint32_t bits_of(std::uint32_t e) { return e & 0xFF; }
constexpr std::uint32_t kind_of(std::uint32_t e) { return (e >> 8) & 0xF; }
constexpr std::uint32_t extra_of(std::uint32_t e) { return (e >> 12) & 0xF; }
constexpr std::uint32_t value_of(std::uint32_t e) { return e >> 16; }

constexpr unsigned kLitPrimary = 10;
constexpr unsigned kDistPrimary = 8;
constexpr unsigned kLenPrimary = 7;
// Room for the subtables of any complete code (a subtable of width w needs w + 1 symbols
// of the code: 288 literal/length symbols give at most 48 subtables of 32, 32 distance
// symbols at most 4 of 128).
constexpr std::size_t kLitTable = (1u << kLitPrimary) + 2048;
constexpr std::size_t kDistTable = (1u << kDistPrimary) + 1024;
constexpr std::size_t kLenTable = 1u << kLenPrimary;
constexpr std::size_t kSlack = 258 + 16;  // a match may copy a few elements past its end

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                     33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                     1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kLenOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

std::uint32_t literal_length_entry(unsigned sym) {
  if (sym < 256) return entry(0, kLiteral, 0, sym);
  if (sym == 256) return entry(0, kEndOfBlock, 0, 0);
  if (sym < 286) return entry(0, kLength, kLengthExtra[sym - 257], kLengthBase[sym - 257]);
  return entry(0, kInvalid, 0, 0);
}
std::uint32_t distance_entry(unsigned sym) {
  if (sym < 30) return entry(0, kDistance, kDistExtra[sym], kDistBase[sym]);
  return entry(0, kInvalid, 0, 0);
}
std::uint32_t length_code_entry(unsigned sym) { return entry(0, kLiteral, 0, sym); }

unsigned reverse_bits(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// Builds a canonical code from its lengths, refusing what zlib refuses: an over-subscribed set,
// and an incomplete one unless `single_allowed` and its only code has one bit (zlib lets a
// literal/length or distance set be that, or empty). A hole decodes as kInvalid.
template <typename EntryOf>
bool build(const std::uint8_t* lens, unsigned n, unsigned primary, bool single_allowed, std::uint32_t* table,
           std::size_t capacity, EntryOf entry_of) {
  std::array<unsigned, 16> count{};
  for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
  count[0] = 0;
  unsigned max = 15;
  while (max > 0 && count[max] == 0) --max;
  const std::uint32_t hole = entry(0, kInvalid, 0, 0);
  std::fill(table, table + (std::size_t{1} << primary), hole);
  if (max == 0) return single_allowed;
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = (left << 1) - static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  if (left > 0 && !(single_allowed && max == 1)) return false;

  std::array<unsigned, 16> next{};
  for (unsigned len = 1, code = 0; len <= 15; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::array<std::uint8_t, 1u << kLitPrimary> sub_bits{};
  std::array<std::uint16_t, 288> rev{};
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lens[s];
    if (len == 0) continue;
    rev[s] = static_cast<std::uint16_t>(reverse_bits(next[len]++, len));
    if (len > primary) {
      auto& w = sub_bits[rev[s] & ((1u << primary) - 1)];
      w = static_cast<std::uint8_t>(std::max<unsigned>(w, len - primary));
    }
  }
  std::size_t offset = std::size_t{1} << primary;
  for (unsigned prefix = 0; prefix < (1u << primary); ++prefix) {
    if (sub_bits[prefix] == 0) continue;
    const std::size_t size = std::size_t{1} << sub_bits[prefix];
    if (offset + size > capacity) return false;
    table[prefix] = entry(primary, kSubtable, sub_bits[prefix], static_cast<std::uint32_t>(offset));
    std::fill(table + offset, table + offset + size, hole);
    offset += size;
  }
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lens[s];
    if (len == 0) continue;
    const std::uint32_t e = entry_of(s);
    if (len <= primary) {
      for (unsigned i = rev[s]; i < (1u << primary); i += 1u << len) table[i] = e | len;
    } else {
      const std::uint32_t sub = table[rev[s] & ((1u << primary) - 1)];
      const unsigned width = extra_of(sub);
      std::uint32_t* at = table + value_of(sub);
      for (unsigned i = rev[s] >> primary; i < (1u << width); i += 1u << (len - primary)) at[i] = e | (len - primary);
    }
  }
  return true;
}

struct FixedTables {
  std::array<std::uint32_t, kLitTable> lit{};
  std::array<std::uint32_t, kDistTable> dist{};
  FixedTables() {
    std::array<std::uint8_t, 288> lens{};
    std::fill(lens.begin(), lens.begin() + 144, 8);
    std::fill(lens.begin() + 144, lens.begin() + 256, 9);
    std::fill(lens.begin() + 256, lens.begin() + 280, 7);
    std::fill(lens.begin() + 280, lens.end(), 8);
    build(lens.data(), 288, kLitPrimary, false, lit.data(), lit.size(), literal_length_entry);
    std::array<std::uint8_t, 32> dlens{};
    dlens.fill(5);
    build(dlens.data(), 32, kDistPrimary, false, dist.data(), dist.size(), distance_entry);
  }
};

const FixedTables& fixed_tables() {
  static const FixedTables tables;
  return tables;
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian host
}

}  // namespace

struct MarkedInflater::State {
  std::unique_ptr<std::uint16_t[]> buffer;  // the marker prefix, then the output
  std::size_t capacity = 0;                 // output elements the buffer holds past the prefix
  ChunkLimits limits;
  std::size_t bit_position = 0;  // where the next block starts, in bits from the input's origin
  std::size_t produced = 0;      // output before that block
  bool failed = false;
  std::array<std::uint32_t, kLitTable> lit{};
  std::array<std::uint32_t, kDistTable> dist{};
  std::array<std::uint32_t, kLenTable> lens_code{};

  std::uint16_t* out() { return buffer.get() + kInflateWindow; }
  ChunkResult run(std::span<const std::byte> input, bool complete);
};

MarkedInflater::MarkedInflater() : s_(std::make_unique<State>()) {}
MarkedInflater::~MarkedInflater() = default;

void MarkedInflater::start(std::size_t start, const ChunkLimits& limits) {
  if (!s_->buffer || s_->capacity < limits.hard_output) {
    s_->buffer = std::make_unique_for_overwrite<std::uint16_t[]>(kInflateWindow + limits.hard_output + kSlack);
    s_->capacity = limits.hard_output;
    for (std::size_t i = 0; i < kInflateWindow; ++i) s_->buffer[i] = static_cast<std::uint16_t>(kWindowMarker + i);
  }
  s_->limits = limits;
  s_->bit_position = start * 8;
  s_->produced = 0;
  s_->failed = false;
}

ChunkResult MarkedInflater::decode(std::span<const std::byte> input, bool complete) {
  if (s_->failed || !s_->buffer) return {ChunkEnd::Failed, 0, s_->produced};
  ChunkResult r = s_->run(input, complete);
  if (r.end == ChunkEnd::Failed) s_->failed = true;
  return r;
}

std::span<const std::uint16_t> MarkedInflater::output() const {
  return {s_->buffer.get() + kInflateWindow, s_->produced};
}

std::span<std::byte> MarkedInflater::resolve_output(std::span<const std::byte, kInflateWindow> window) {
  // Byte i lands at or before element i's first byte, and after every element before it was read.
  auto* bytes = reinterpret_cast<std::byte*>(s_->out());
  resolve(output(), window, bytes);
  return {bytes, s_->produced};
}

ChunkResult MarkedInflater::State::run(std::span<const std::byte> input, bool complete) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(input.data());
  const std::size_t size = input.size();
  const std::uint8_t* const end = base + size;
  if (bit_position > size * 8) return {complete ? ChunkEnd::Failed : ChunkEnd::NeedInput, 0, produced};

  const std::uint8_t* in = base + bit_position / 8;
  std::uint64_t bb = 0;
  unsigned bc = 0;
  std::size_t virtual_bytes = 0;  // zero bytes taken past the input's end
  bool overrun = false;
  std::uint16_t* const o = out();
  std::size_t p = produced;
  const std::size_t hard = limits.hard_output;

  auto refill = [&] {
    if (static_cast<std::size_t>(end - in) >= 8) {
      bb |= load64(in) << bc;
      in += (63 - bc) >> 3;
      bc |= 56;
      return;
    }
    if (in == end && virtual_bytes * 8 > bc) overrun = true;
    while (bc < 56) {
      if (in < end) bb |= static_cast<std::uint64_t>(*in++) << bc;
      else ++virtual_bytes;
      bc += 8;
    }
  };
  auto take = [&](unsigned n) {
    const auto v = static_cast<std::uint32_t>(bb & ((std::uint64_t{1} << n) - 1));
    bb >>= n;
    bc -= n;
    return v;
  };
  auto consumed_bits = [&] { return (static_cast<std::size_t>(in - base) + virtual_bytes) * 8 - bc; };
  auto out_of_input = [&]() -> ChunkResult { return {complete ? ChunkEnd::Failed : ChunkEnd::NeedInput, 0, produced}; };
  // Zero bits taken past the input's end may look like anything: a block that reached there
  // is judged again with more input.
  auto fail = [&]() -> ChunkResult {
    if (overrun || consumed_bits() > size * 8) return out_of_input();
    return {ChunkEnd::Failed, 0, produced};
  };

  // Skip to the block's first bit.
  refill();
  take(static_cast<unsigned>(bit_position % 8));

  for (;;) {
    refill();
    if (overrun) return out_of_input();
    const bool final = take(1) != 0;
    const unsigned type = take(2);
    const std::uint32_t* lit = this->lit.data();
    const std::uint32_t* dist = this->dist.data();
    if (type == 0) {
      take(bc & 7);
      const std::size_t at = static_cast<std::size_t>(in - base) + virtual_bytes - bc / 8;
      if (at + 4 > size) return out_of_input();
      const unsigned len = base[at] | base[at + 1] << 8;
      const unsigned nlen = base[at + 2] | base[at + 3] << 8;
      if (len != (~nlen & 0xFFFF)) return fail();
      const std::size_t data = at + 4;
      if (data + len > size) return out_of_input();
      if (p + len > hard) return fail();
      for (unsigned i = 0; i < len; ++i) o[p + i] = base[data + i];
      p += len;
      in = base + data + len;
      bb = 0;
      bc = 0;
      virtual_bytes = 0;
      if (final) {
        produced = p;
        bit_position = (data + len) * 8;
        return {ChunkEnd::Final, data + len, p};
      }
      produced = p;
      bit_position = (data + len) * 8;
      if (len == 0 && (data >= limits.sync_from || p >= limits.soft_output)) return {ChunkEnd::Sync, data, p};
      continue;
    }
    if (type == 1) {
      lit = fixed_tables().lit.data();
      dist = fixed_tables().dist.data();
    } else if (type == 2) {
      const unsigned nlen = take(5) + 257;
      const unsigned ndist = take(5) + 1;
      const unsigned ncode = take(4) + 4;
      if (nlen > 286 || ndist > 30) return fail();
      std::array<std::uint8_t, 19> code_lens{};
      for (unsigned i = 0; i < ncode; ++i) {
        refill();
        code_lens[kLenOrder[i]] = static_cast<std::uint8_t>(take(3));
      }
      if (!build(code_lens.data(), 19, kLenPrimary, false, lens_code.data(), lens_code.size(), length_code_entry))
        return fail();
      std::array<std::uint8_t, 286 + 30> lens{};
      for (unsigned i = 0; i < nlen + ndist;) {
        refill();
        if (overrun) return out_of_input();
        const std::uint32_t e = lens_code[bb & (kLenTable - 1)];
        if (kind_of(e) == kInvalid) return fail();
        take(bits_of(e));
        const unsigned sym = value_of(e);
        unsigned repeat = 1;
        std::uint8_t value = static_cast<std::uint8_t>(sym);
        if (sym == 16) {
          if (i == 0) return fail();
          value = lens[i - 1];
          repeat = 3 + take(2);
        } else if (sym == 17) {
          value = 0;
          repeat = 3 + take(3);
        } else if (sym == 18) {
          value = 0;
          repeat = 11 + take(7);
        }
        if (i + repeat > nlen + ndist) return fail();
        std::fill_n(lens.begin() + i, repeat, value);
        i += repeat;
      }
      if (lens[256] == 0) return fail();
      if (!build(lens.data(), nlen, kLitPrimary, true, this->lit.data(), this->lit.size(), literal_length_entry) ||
          !build(lens.data() + nlen, ndist, kDistPrimary, true, this->dist.data(), this->dist.size(), distance_entry))
        return fail();
    } else {
      return fail();
    }

    // The symbols of one Huffman block.
    for (;;) {
      refill();
      if (overrun) [[unlikely]]
        return out_of_input();
      if (p > hard) return fail();
      std::uint32_t e = lit[bb & ((1u << kLitPrimary) - 1)];
      if (kind_of(e) == kSubtable) {
        take(kLitPrimary);
        e = lit[value_of(e) + (bb & ((1u << extra_of(e)) - 1))];
      }
      take(bits_of(e));
      const std::uint32_t kind = kind_of(e);
      if (kind == kLiteral) {
        o[p++] = static_cast<std::uint16_t>(value_of(e));
        continue;
      }
      if (kind == kEndOfBlock) break;
      if (kind != kLength) return fail();
      const unsigned length = value_of(e) + take(extra_of(e));
      std::uint32_t d = dist[bb & ((1u << kDistPrimary) - 1)];
      if (kind_of(d) == kSubtable) {
        take(kDistPrimary);
        d = dist[value_of(d) + (bb & ((1u << extra_of(d)) - 1))];
      }
      take(bits_of(d));
      if (kind_of(d) != kDistance) return fail();
      const unsigned distance = value_of(d) + take(extra_of(d));
      // The prefix makes every distance up to 32 KiB a valid source; what the markers
      // stand for is judged once the window before the chunk is known.
      std::uint16_t* to = o + p;
      const std::uint16_t* from = to - distance;
      std::uint16_t* const stop = to + length;
      if (distance >= 8) {
        do {
          std::memcpy(to, from, 16);
          to += 8;
          from += 8;
        } while (to < stop);
      } else if (distance == 1) {
        std::fill(to, stop, *from);
      } else {
        for (; to < stop; ++to, ++from) *to = *from;
      }
      p += length;
    }
    if (consumed_bits() > size * 8 || overrun) return out_of_input();
    produced = p;
    bit_position = consumed_bits();
    if (final) return {ChunkEnd::Final, (bit_position + 7) / 8, p};
  }
}

namespace {

// Narrows 32 elements that hold no marker; false (and nothing written) when one does.
bool narrow_run(const std::uint16_t* in, std::byte* out) {
#if defined(__SSE2__)
  __m128i v[4];
  for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + k);
  const __m128i any = _mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(any, 8), _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v[0], v[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + 1, _mm_packus_epi16(v[2], v[3]));
#else
  std::uint16_t any = 0;
  for (int k = 0; k < 32; ++k) any |= in[k];
  if ((any >> 8) != 0) return false;
  for (int k = 0; k < 32; ++k) out[k] = static_cast<std::byte>(in[k]);
#endif
  return true;
}

}  // namespace

void resolve(std::span<const std::uint16_t> in, std::span<const std::byte, kInflateWindow> window, std::byte* out) {
  // Bytes map to themselves and markers to the window, through one table.
  std::array<std::byte, kWindowMarker + kInflateWindow> table;
  for (unsigned b = 0; b < kWindowMarker; ++b) table[b] = static_cast<std::byte>(b);
  std::memcpy(table.data() + kWindowMarker, window.data(), kInflateWindow);
  constexpr std::size_t kRun = 32;
  const std::size_t n = in.size();
  std::size_t i = 0;
  for (; i + kRun <= n; i += kRun) {
    // Runs without a marker are the rule once a chunk is a few windows long; they are narrowed
    // without a look-up per element.
    if (!narrow_run(in.data() + i, out + i))
      for (std::size_t k = 0; k < kRun; ++k) out[i + k] = table[in[i + k]];
  }
  for (; i < n; ++i) out[i] = table[in[i]];
}

}  // namespace qlb::codecs
