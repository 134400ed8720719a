#include "quillbark/codecs/amiga_lzx.hpp"

#include <algorithm>
#include <optional>

#include "canonical_code.hpp"

namespace qlb::codecs {
namespace {

constexpr std::size_t kWindow = 65536;
constexpr unsigned kLiterals = 768;

// Slot bases and extra bits, shared by match positions (32 slots) and lengths (16).
constexpr std::array<std::uint32_t, 32> kBase = {0,    1,    2,    3,    4,    6,     8,     12,    16,   24,   32,
                                                 48,   64,   96,   128,  192,  256,   384,   512,   768,  1024, 1536,
                                                 2048, 3072, 4096, 6144, 8192, 12288, 16384, 24576, 32768, 49152};
constexpr std::array<unsigned, 32> kExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The stream stores each code bit-reversed and is read from the low bit, one bit
// at a time, which is the order the canonical code counts in.
using Code = detail::CanonicalCode;

}  // namespace

struct AmigaLzxDecoder::State {
  explicit State(ByteSource src) : source(std::move(src)), window(kWindow) {}

  ByteSource source;
  std::array<unsigned char, 4096> in{};
  std::size_t in_pos = 0, in_len = 0;
  bool in_end = false;
  unsigned past_end = 0;  // bytes made up after the packed data ran out
  std::string error;

  std::uint32_t bitbuf = 0;
  unsigned bitcount = 0;

  std::vector<unsigned char> window;
  std::size_t wpos = 0;

  unsigned method = 0;
  std::uint32_t block_left = 0;
  std::array<unsigned char, kLiterals> literal_lengths{};
  std::array<unsigned char, 8> aligned_lengths{};
  Code literal_code, aligned_code;
  std::uint32_t last_offset = 1;
  std::uint32_t copy_left = 0, copy_offset = 0;  // a match cut by the end of a piece

  unsigned char next_byte() {
    if (in_pos == in_len && !in_end) {
      auto n = source(in);
      if (!n) {
        error = n.error();
        in_end = true;
      } else if (*n == 0) {
        in_end = true;
      } else {
        in_len = *n;
        in_pos = 0;
      }
    }
    if (in_pos < in_len) return in[in_pos++];
    ++past_end;
    return 0;
  }
  // Bits come from the low end of a buffer filled with big-endian 16-bit words.
  void fill(unsigned n) {
    while (bitcount < n) {
      const unsigned hi = next_byte();
      const unsigned lo = next_byte();
      bitbuf |= ((hi << 8) | lo) << bitcount;
      bitcount += 16;
    }
  }
  std::uint32_t bits(unsigned n) {
    if (n == 0) return 0;
    fill(n);
    const std::uint32_t v = bitbuf & ((1u << n) - 1);
    bitbuf >>= n;
    bitcount -= n;
    return v;
  }
  unsigned bit() { return bits(1); }
  // A stream may end inside its last word; more made-up input than that is a cut.
  bool overrun() const { return past_end > 2 || !error.empty(); }

  std::expected<void, std::string> read_literal_pass(unsigned from, unsigned to, unsigned fix) {
    std::array<unsigned char, 20> pre_lengths{};
    for (auto& l : pre_lengths) l = static_cast<unsigned char>(bits(4));
    Code pre;
    if (!pre.build(pre_lengths)) return std::unexpected(std::string("LZX data is damaged: a bad pre-tree"));
    for (unsigned pos = from; pos < to;) {
      const auto sym = pre.decode(*this);
      if (!sym || overrun()) return std::unexpected(std::string("LZX data is damaged: a bad length table"));
      unsigned count = 1;
      unsigned char value = 0;
      if (*sym <= 16) {
        value = static_cast<unsigned char>((literal_lengths[pos] + 17 - *sym) % 17);
      } else if (*sym == 17) {
        count = 3 + bits(4) + fix;
      } else if (*sym == 18) {
        count = 19 + bits(6 - fix) + fix;
      } else {
        count = 3 + bits(1) + fix;
        const auto again = pre.decode(*this);
        if (!again || *again > 16) return std::unexpected(std::string("LZX data is damaged: a bad length run"));
        value = static_cast<unsigned char>((literal_lengths[pos] + 17 - *again) % 17);
      }
      if (count > to - pos) return std::unexpected(std::string("LZX data is damaged: a length run past the table"));
      std::fill_n(literal_lengths.begin() + pos, count, value);
      pos += count;
    }
    return {};
  }

  std::expected<void, std::string> read_block_header() {
    method = bits(3);
    if (method < 1 || method > 3) return std::unexpected(std::string("LZX data is damaged: an unknown block type"));
    if (method == 3) {
      for (auto& l : aligned_lengths) l = static_cast<unsigned char>(bits(3));
      if (!aligned_code.build(aligned_lengths))
        return std::unexpected(std::string("LZX data is damaged: a bad aligned table"));
    }
    block_left = bits(8) << 16;
    block_left |= bits(8) << 8;
    block_left |= bits(8);
    if (method != 1) {
      if (auto r = read_literal_pass(0, 256, 1); !r) return r;
      if (auto r = read_literal_pass(256, kLiterals, 0); !r) return r;
      if (!literal_code.build(literal_lengths))
        return std::unexpected(std::string("LZX data is damaged: a bad literal table"));
    }
    if (overrun()) return std::unexpected(cut_text());
    return {};
  }

  std::string cut_text() const {
    return error.empty() ? std::string("LZX data is cut short") : error;
  }
};

AmigaLzxDecoder::AmigaLzxDecoder(ByteSource source) : s_(std::make_unique<State>(std::move(source))) {}
AmigaLzxDecoder::~AmigaLzxDecoder() = default;
AmigaLzxDecoder::AmigaLzxDecoder(AmigaLzxDecoder&&) noexcept = default;
AmigaLzxDecoder& AmigaLzxDecoder::operator=(AmigaLzxDecoder&&) noexcept = default;

std::expected<void, std::string> AmigaLzxDecoder::produce(std::uint64_t count, const ByteSink& sink) {
  State& s = *s_;
  std::size_t flushed = s.wpos;  // window bytes not yet handed to the sink start here
  auto flush = [&]() -> std::expected<void, std::string> {
    if (s.wpos > flushed && sink)
      if (auto w = sink(std::span<const char>(reinterpret_cast<const char*>(s.window.data()) + flushed, s.wpos - flushed)); !w)
        return w;
    flushed = s.wpos % kWindow;
    if (s.wpos == kWindow) s.wpos = 0;
    return {};
  };
  auto put = [&](unsigned char b) -> std::expected<void, std::string> {
    s.window[s.wpos++] = b;
    --count;
    if (s.wpos == kWindow) return flush();
    return {};
  };
  while (count > 0) {
    if (s.copy_left > 0) {
      const unsigned char b = s.window[(s.wpos + kWindow - s.copy_offset) % kWindow];
      --s.copy_left;
      if (auto r = put(b); !r) return r;
      continue;
    }
    if (s.block_left == 0)
      if (auto r = s.read_block_header(); !r) return r;
    if (s.block_left == 0) continue;
    const auto sym = s.literal_code.decode(s);
    if (!sym) return std::unexpected(std::string("LZX data is damaged: a code that is not in the table"));
    if (s.overrun()) return std::unexpected(s.cut_text());
    --s.block_left;
    if (*sym < 256) {
      if (auto r = put(static_cast<unsigned char>(*sym)); !r) return r;
      continue;
    }
    const unsigned m = *sym - 256;
    const unsigned slot = m & 31, length_slot = m >> 5;
    std::uint32_t offset = kBase[slot];
    const unsigned extra = kExtra[slot];
    if (s.method == 3 && extra >= 3) {
      offset += s.bits(extra - 3) << 3;
      const auto low = s.aligned_code.decode(s);
      if (!low) return std::unexpected(std::string("LZX data is damaged: a code that is not in the aligned table"));
      offset += *low;
    } else {
      offset += s.bits(extra);
      if (offset == 0) offset = s.last_offset;
    }
    s.last_offset = offset;
    const std::uint32_t length = kBase[length_slot] + 3 + s.bits(kExtra[length_slot]);
    if (s.overrun()) return std::unexpected(s.cut_text());
    // Each match byte counts against the block like a literal does; a match may
    // run past the block's end, and the next block starts after it.
    s.block_left = length - 1 >= s.block_left ? 0 : s.block_left - (length - 1);
    s.copy_left = length;
    s.copy_offset = offset;
  }
  return flush();
}

}  // namespace qlb::codecs
