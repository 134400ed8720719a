// RAR 5.0 decoding. A file's packed data is a run of blocks, each with a small
// checked header; a block is decoded only once it is whole in memory, which keeps
// the bit reader free of refills. Output goes through the window; filters hold
// back their stretch of it until it is decoded, then hand out a filtered copy, so
// the window itself always keeps the unfiltered bytes that later matches refer to.
#include "quillbark/codecs/rar5.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <vector>

#include "quillbark/common/format.hpp"

namespace qlb::codecs {
namespace {

// Decodes the packed data of a RAR 5 file into a caller's buffer across repeated calls, keeping
// everything between calls in one State. create sizes a power-of-two window, start_file resets or
// keeps history for each file, and decode loops: drain hands out decoded bytes, more input is
// gathered until a whole block is held, optional tables are read, and decode_symbols fills the
// window with literals and matches. Filters found in the stream are queued with absolute
// positions; drain stops at each one, runs it on a copy once its whole stretch is decoded, and
// serves that copy before going on.
constexpr unsigned kMainSymbols = 306, kDistanceSymbols = 64, kAlignSymbols = 16, kLengthSymbols = 44;
// 430 code lengths in all, read as one run and split into the four codes in this order.
constexpr unsigned kTableSymbols = kMainSymbols + kDistanceSymbols + kAlignSymbols + kLengthSymbols;
// Codes up to kQuickBits long resolve in one table lookup; longer ones fall back to a search by
// length.
constexpr unsigned kMaxCodeLength = 15, kQuickBits = 10;
// A filter covers at most 4 MiB, which also bounds the `filtered` copy.
constexpr std::uint64_t kMaxFilterBlock = 0x400000;
constexpr std::size_t kMaxFilters = 8192;
// Longest match: length slot 43 with its 9 extra bits, plus the three distance bonuses.
constexpr std::size_t kMaxMatch = 0x1000 + 0x200 + 8;
// Filters may hold back up to 4 MiB of the window, so it is never smaller than twice that.
constexpr std::uint64_t kMinWindow = 8u << 20;

// The plain std::unexpected converts into any std::expected error type, so every decoding step can
// return this directly.
std::unexpected<std::string> damaged(std::string_view what) {
  return std::unexpected(qlb::format("The RAR data is damaged: {}", what));
}

// Canonical prefix code read most-significant bit first.
class PrefixCode {
 public:
  // Returns false only for an over-subscribed set of lengths; incomplete codes are accepted, and
  // their unused bit patterns become holes that lookup reports as 0. Zero-length symbols get no
  // code. For lengths {1,2,2} the codes are 0, 10 and 11: first_code_ is 0 for length 1 and
  // (0+1)<<1 = 2 for length 2.
  bool build(const std::uint8_t* lengths, unsigned count) {
    std::array<unsigned, kMaxCodeLength + 1> per_length{};
    for (unsigned i = 0; i < count; ++i) ++per_length[lengths[i]];
    per_length[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      left = (left << 1) - static_cast<int>(per_length[len]);
      if (left < 0) return false;  // over-subscribed
    }
    std::uint32_t code = 0;
    unsigned offset = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      // Canonical step: the first code of a length is the previous length's first code plus its
      // count, shifted one bit left.
      code = (code + (len > 1 ? per_length[len - 1] : 0)) << (len > 1 ? 1 : 0);
      first_code_[len] = code;
      first_index_[len] = offset;
      count_[len] = per_length[len];
      offset += per_length[len];
    }
    symbols_.assign(offset, 0);
    std::array<unsigned, kMaxCodeLength + 1> next = first_index_;
    for (unsigned i = 0; i < count; ++i)
      if (lengths[i]) symbols_[next[lengths[i]]++] = static_cast<std::uint16_t>(i);
    quick_.fill(0);
    // Each code of length len fills 2^(10-len) consecutive slots, since every 10-bit prefix that
    // starts with it decodes to it; the length in the low four bits is never 0, so a filled slot
    // is never 0.
    for (unsigned len = 1; len <= kQuickBits; ++len)
      for (unsigned k = 0; k < count_[len]; ++k) {
        std::uint32_t c = first_code_[len] + k;
        std::uint32_t from = c << (kQuickBits - len), span = 1u << (kQuickBits - len);
        std::uint32_t entry = (static_cast<std::uint32_t>(symbols_[first_index_[len] + k]) << 4) | len;
        for (std::uint32_t j = 0; j < span; ++j) quick_[from + j] = entry;
      }
    return true;
  }

  // `bits`: the next 15 bits, MSB first. Gives symbol << 4 | length, or 0 for a hole.
  std::uint32_t lookup(std::uint32_t bits) const {
    // Any code longer than 10 bits leaves its 10-bit slot empty, so a zero here sends the search
    // on to lengths 11 to 15.
    std::uint32_t quick = quick_[bits >> (kMaxCodeLength - kQuickBits)];
    if (quick) return quick;
    for (unsigned len = kQuickBits + 1; len <= kMaxCodeLength; ++len) {
      std::uint32_t c = bits >> (kMaxCodeLength - len);
      if (c >= first_code_[len] && c - first_code_[len] < count_[len])
        return (static_cast<std::uint32_t>(symbols_[first_index_[len] + c - first_code_[len]]) << 4) | len;
    }
    return 0;
  }

 private:
  std::array<std::uint32_t, kMaxCodeLength + 1> first_code_{};
  std::array<unsigned, kMaxCodeLength + 1> first_index_{};
  std::array<unsigned, kMaxCodeLength + 1> count_{};
  std::vector<std::uint16_t> symbols_;
  std::array<std::uint32_t, 1u << kQuickBits> quick_{};
};

enum class FilterType : std::uint8_t { Delta = 0, E8 = 1, E8E9 = 2, Arm = 3 };

struct Filter {
  std::uint64_t start;   // position in the decoded stream
  std::uint64_t length;
  FilterType type;
  unsigned channels;
};

}  // namespace

// Everything that must survive between decode calls: the window and its positions, the filter
// queue, the tables and match history, and the partly gathered block.
struct Rar5Decoder::State {
  std::vector<std::uint8_t> window;
  // window.size() - 1; the window size is a power of two, so positions reduce to window indices
  // with a mask.
  std::uint64_t mask = 0;
  // Matches may not reach further back than this, even where the larger window still holds the
  // bytes.
  std::uint64_t dictionary = 0;
  std::uint64_t written = 0;   // bytes decoded into the window since the run began
  std::uint64_t flushed = 0;   // of those, bytes handed out (or held in `filtered`)
  std::uint64_t file_start = 0, file_end = 0;
  std::uint64_t produced = 0;  // of this file
  std::uint64_t unpacked = 0;

  // The filtered output of the last filter run, handed out from filtered_at before anything later
  // in the window.
  std::vector<std::uint8_t> filtered;
  std::size_t filtered_at = 0;
  // Pending filters in stream order, with absolute start positions; each starts at or after the
  // end of the one before.
  std::deque<Filter> filters;

  PrefixCode main, distance, align, length;
  bool have_tables = false;
  // The four most recent match distances, newest first, for the repeat symbols 257 to 261.
  std::array<std::uint64_t, 4> distances{};
  std::size_t last_length = 0;

  // The block being decoded: header and body, with zero padding for the bit reader.
  std::vector<std::uint8_t> block;
  // Bytes to collect before the next step: 2 for the flags and check bytes, then the whole header,
  // then header plus body.
  std::size_t block_needed = 2;
  bool in_block = false, block_ready = false, last_block_done = false, block_is_last = false;
  // Bit positions within `block`; end_bit is one past the last valid bit of the body.
  std::uint64_t bit = 0, end_bit = 0;

  // Loads 8 bytes big-endian and shifts out the bits already used in the first one, so the next
  // unread bit is the top bit and at least 57 valid bits follow.
  std::uint64_t peek64() const {
    std::size_t at = static_cast<std::size_t>(bit >> 3);
    std::uint64_t v = 0;
    // Past the block's padding (a damaged block read beyond its end) the bits are zeros.
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | (at + i < block.size() ? block[at + i] : 0);
    return v << (bit & 7);
  }
  std::uint32_t bits(unsigned n) {
    if (n == 0) return 0;
    std::uint32_t v = static_cast<std::uint32_t>(peek64() >> (64 - n));
    bit += n;
    return v;
  }
  std::expected<unsigned, std::string> symbol(const PrefixCode& code) {
    // Always peeks the full 15 bits; bits beyond the code itself are not consumed, since only the
    // length from the entry advances `bit`.
    std::uint32_t entry = code.lookup(static_cast<std::uint32_t>(peek64() >> (64 - kMaxCodeLength)));
    if (!entry) return damaged("an invalid prefix code");
    bit += entry & 15;
    // Checked after advancing, so a code whose last bit falls exactly on end_bit is still
    // accepted.
    if (bit > end_bit) return damaged("a block runs past its end");
    return entry >> 4;
  }

  std::expected<void, std::string> read_tables();
  std::expected<void, std::string> read_filter();
  std::expected<void, std::string> decode_symbols();
  std::expected<std::size_t, std::string> drain(std::span<std::byte> out);
  void run_filter(const Filter& f);
  void copy_match(std::uint64_t dist, std::size_t len) {
    const std::size_t to = static_cast<std::size_t>(written & mask), from = static_cast<std::size_t>((written - dist) & mask);
    // Most matches neither wrap nor overlap themselves, and go in one move.
    if (dist >= len && to + len <= window.size() && from + len <= window.size()) {
      std::memcpy(window.data() + to, window.data() + from, len);
    } else {
      for (std::size_t i = 0; i < len; ++i) window[(to + i) & mask] = window[(from + i) & mask];
    }
    written += len;
  }
};

// Reads a 20-symbol precode of 4-bit lengths, uses it to decode the 430 lengths, and builds the
// four codes from them. Tables stay in force for later blocks that carry none.
std::expected<void, std::string> Rar5Decoder::State::read_tables() {
  std::array<std::uint8_t, 20> pre{};
  for (unsigned i = 0; i < pre.size();) {
    unsigned v = bits(4);
    // 15 is an escape: a following 0 means a real length of 15, any other n means n + 2 zero
    // lengths, so 15 then 3 gives five zeros.
    if (v == 15) {
      unsigned zeros = bits(4);
      if (zeros == 0) {
        pre[i++] = 15;
      } else {
        for (zeros += 2; zeros > 0 && i < pre.size(); --zeros) pre[i++] = 0;
      }
    } else {
      pre[i++] = static_cast<std::uint8_t>(v);
    }
  }
  // bits() does not check the end itself, so overruns are caught after the whole run has been
  // read.
  if (bit > end_bit) return damaged("a block runs past its end");
  PrefixCode precode;
  if (!precode.build(pre.data(), static_cast<unsigned>(pre.size()))) return damaged("an invalid table");
  std::array<std::uint8_t, kTableSymbols> lengths{};
  for (unsigned i = 0; i < kTableSymbols;) {
    auto s = symbol(precode);
    if (!s) return std::unexpected(s.error());
    // 0 to 15 are lengths; 16 and 17 repeat the previous length 3 to 10 or 11 to 138 times, 18 and
    // 19 write that many zeros. Runs are cut off at the table's end.
    if (*s < 16) {
      lengths[i++] = static_cast<std::uint8_t>(*s);
    } else if (*s < 18) {
      if (i == 0) return damaged("a table repeats a length before the first");
      unsigned n = *s == 16 ? bits(3) + 3 : bits(7) + 11;
      for (std::uint8_t prev = lengths[i - 1]; n > 0 && i < kTableSymbols; --n) lengths[i++] = prev;
    } else {
      unsigned n = *s == 18 ? bits(3) + 3 : bits(7) + 11;
      for (; n > 0 && i < kTableSymbols; --n) lengths[i++] = 0;
    }
  }
  if (bit > end_bit) return damaged("a block runs past its end");
  const std::uint8_t* at = lengths.data();
  if (!main.build(at, kMainSymbols) || !distance.build(at + kMainSymbols, kDistanceSymbols) ||
      !align.build(at + kMainSymbols + kDistanceSymbols, kAlignSymbols) ||
      !length.build(at + kMainSymbols + kDistanceSymbols + kAlignSymbols, kLengthSymbols))
    return damaged("an invalid table");
  have_tables = true;
  return {};
}

// A filter's start and length are each stored as 1 to 4 little-endian bytes, the count given by 2
// bits; 01 followed by 0x10, 0x02 reads as 0x0210.
std::expected<void, std::string> Rar5Decoder::State::read_filter() {
  auto number = [this] {
    unsigned bytes = bits(2) + 1;
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(bits(8)) << (8 * i);
    return v;
  };
  std::uint64_t start = number();
  std::uint64_t len = number();
  unsigned type = bits(3);
  unsigned channels = 0;
  // Delta carries 5 more bits for its channel count, 1 to 32.
  if (type == static_cast<unsigned>(FilterType::Delta)) channels = bits(5) + 1;
  if (bit > end_bit) return damaged("a block runs past its end");
  if (type > static_cast<unsigned>(FilterType::Arm)) return damaged("an unknown filter");
  if (len < 4 || len > kMaxFilterBlock) return damaged("a filter of an impossible length");
  if (filters.size() >= kMaxFilters) return damaged("too many filters");
  // The start is stored relative to the output so far, so it is turned into an absolute stream
  // position here.
  Filter f{written + start, len, static_cast<FilterType>(type), channels};
  // Filters are applied in order as the output reaches them; one that starts inside
  // the previous one's stretch could never run.
  if (!filters.empty() && f.start < filters.back().start + filters.back().length)
    return damaged("overlapping filters");
  filters.push_back(f);
  return {};
}

// Decodes symbols until the block's bits run out or the window has too little free room, leaving
// the rest of the block for a later call once drain has made room.
std::expected<void, std::string> Rar5Decoder::State::decode_symbols() {
  while (bit < end_bit) {
    // Bytes between flushed and written, including any held filter stretch, must not be
    // overwritten; the free space must hold the longest possible match before another symbol is
    // read.
    if (window.size() - (written - flushed) < kMaxMatch) return {};  // drain first
    auto s = symbol(main);
    if (!s) return std::unexpected(s.error());
    unsigned sym = *s;
    if (sym < 256) {
      window[written & mask] = static_cast<std::uint8_t>(sym);
      ++written;
      continue;
    }
    std::uint64_t dist = 0;
    std::size_t len = 0;
    // Slots 0 to 7 give lengths 2 to 9; above that the base doubles every four slots with extra
    // bits. Slot 10: extra = 1, (4|2)<<1 + 2 = 14, plus one bit, so 14 or 15.
    auto slot_length = [this](unsigned slot) -> std::size_t {
      if (slot < 8) return slot + 2;
      unsigned extra = slot / 4 - 1;
      return (static_cast<std::size_t>(4 | (slot & 3)) << extra) + 2 + bits(extra);
    };
    if (sym >= 262) {
      len = slot_length(sym - 262);
      auto ds = symbol(distance);
      if (!ds) return std::unexpected(ds.error());
      unsigned slot = *ds;
      dist = 1;
      // Slots 0 to 3 give distances 1 to 4. Slot 9: extra 3, 1 + (3<<3) = 25, plus 3 bits gives 25
      // to 32. From extra 4 up, the low four bits come from the align code instead of raw bits.
      if (slot < 4) {
        dist += slot;
      } else {
        unsigned extra = slot / 2 - 1;
        dist += static_cast<std::uint64_t>(2 | (slot & 1)) << extra;
        if (extra >= 4) {
          dist += static_cast<std::uint64_t>(bits(extra - 4)) << 4;
          auto low = symbol(align);
          if (!low) return std::unexpected(low.error());
          dist += *low;
        } else {
          dist += bits(extra);
        }
      }
      // Longer distances get a length bonus, so a match beyond 0x40000 is three bytes longer than
      // its slot says.
      if (dist > 0x100) ++len;
      if (dist > 0x2000) ++len;
      if (dist > 0x40000) ++len;
      distances = {dist, distances[0], distances[1], distances[2]};
      last_length = len;
    } else if (sym == 256) {
      if (auto f = read_filter(); !f) return f;
      continue;
    } else if (sym == 257) {
      // Repeating the last match before any match has happened is skipped as a no-op.
      if (last_length == 0) continue;
      dist = distances[0];
      len = last_length;
    } else {
      // Symbols 258 to 261 reuse distance 0 to 3 and move it to the front, shifting the newer ones
      // back one place.
      unsigned index = sym - 258;
      dist = distances[index];
      for (unsigned i = index; i > 0; --i) distances[i] = distances[i - 1];
      distances[0] = dist;
      auto ls = symbol(length);
      if (!ls) return std::unexpected(ls.error());
      len = slot_length(*ls);
      last_length = len;
    }
    if (bit > end_bit) return damaged("a block runs past its end");
    // dist > written covers both history before the run began and a zero-filled window after a
    // non-solid reset.
    if (dist == 0 || dist > written || dist > dictionary) return damaged("a match reaches before the start of the data");
    copy_match(dist, len);
  }
  return {};
}

// Writes the filtered stretch into `filtered`, reading the unfiltered bytes from the window so
// later matches still see the originals.
void Rar5Decoder::State::run_filter(const Filter& f) {
  const std::size_t n = static_cast<std::size_t>(f.length);
  filtered.resize(n);
  filtered_at = 0;
  std::vector<std::uint8_t>& dst = filtered;
  auto src = [this, &f](std::size_t i) { return window[(f.start + i) & mask]; };
  // E8 and ARM addresses are relative to the position within the file.
  const std::uint64_t in_file = f.start - file_start;
  switch (f.type) {
    // The stretch is stored channel by channel: with 2 channels and 4 bytes, source bytes 0 and 1
    // go to output 0 and 2, bytes 2 and 3 to output 1 and 3. Each output byte is the previous one
    // in its channel minus the source byte.
    case FilterType::Delta: {
      std::size_t from = 0;
      for (unsigned ch = 0; ch < f.channels; ++ch) {
        std::uint8_t prev = 0;
        for (std::size_t i = ch; i < n; i += f.channels) {
          prev = static_cast<std::uint8_t>(prev - src(from++));
          dst[i] = prev;
        }
      }
      break;
    }
    case FilterType::E8:
    case FilterType::E8E9: {
      for (std::size_t i = 0; i < n; ++i) dst[i] = src(i);
      constexpr std::uint32_t kFileSize = 0x1000000;
      // The bound keeps the four address bytes after the opcode inside the stretch.
      for (std::size_t i = 0; i + 4 < n;) {
        std::uint8_t b = dst[i++];
        if (b != 0xE8 && !(f.type == FilterType::E8E9 && b == 0xE9)) continue;
        // The offset is the position just past the opcode within the file, taken modulo 16 MiB.
        std::uint32_t offset = static_cast<std::uint32_t>((in_file + i) % kFileSize);
        std::uint32_t addr = static_cast<std::uint32_t>(dst[i]) | static_cast<std::uint32_t>(dst[i + 1]) << 8 |
                             static_cast<std::uint32_t>(dst[i + 2]) << 16 | static_cast<std::uint32_t>(dst[i + 3]) << 24;
        bool change = false;
        // A negative address becomes positive by adding 16 MiB if it plus the offset is
        // non-negative; an address below 16 MiB has the offset subtracted. Others are left alone,
        // and the four address bytes are skipped either way.
        if (addr & 0x80000000u) {
          if (((addr + offset) & 0x80000000u) == 0) { addr += kFileSize; change = true; }
        } else if (addr < kFileSize) {
          addr -= offset;
          change = true;
        }
        if (change)
          for (int k = 0; k < 4; ++k) dst[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(addr >> (8 * k));
        i += 4;
      }
      break;
    }
    case FilterType::Arm: {
      for (std::size_t i = 0; i < n; ++i) dst[i] = src(i);
      // Works on aligned 4-byte words whose top byte is 0xEB, subtracting the word index within
      // the file from the 24-bit field below it.
      for (std::size_t i = 0; i + 3 < n; i += 4) {
        if (dst[i + 3] != 0xEB) continue;
        std::uint32_t offset = dst[i] | static_cast<std::uint32_t>(dst[i + 1]) << 8 | static_cast<std::uint32_t>(dst[i + 2]) << 16;
        offset -= static_cast<std::uint32_t>((in_file + i) / 4);
        dst[i] = static_cast<std::uint8_t>(offset);
        dst[i + 1] = static_cast<std::uint8_t>(offset >> 8);
        dst[i + 2] = static_cast<std::uint8_t>(offset >> 16);
      }
      break;
    }
  }
}

// Copies out decoded bytes up to the file's unpacked size, stopping at the next filter's stretch
// until it is fully decoded; returns how many bytes it wrote.
std::expected<std::size_t, std::string> Rar5Decoder::State::drain(std::span<std::byte> out) {
  std::size_t n = 0;
  while (n < out.size() && produced < unpacked) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - n, unpacked - produced));
    if (filtered_at < filtered.size()) {
      std::size_t take = std::min(want, filtered.size() - filtered_at);
      std::memcpy(out.data() + n, filtered.data() + filtered_at, take);
      filtered_at += take;
      n += take;
      produced += take;
      continue;
    }
    std::uint64_t limit = written;
    if (!filters.empty()) {
      const Filter& f = filters.front();
      // The stretch is counted as flushed once copied into `filtered`, which the next pass of the
      // loop hands out.
      if (flushed == f.start) {
        if (written < f.start + f.length) break;  // the filter's stretch is not decoded yet
        run_filter(f);
        flushed += f.length;
        filters.pop_front();
        continue;
      }
      // Bytes before a pending filter go out unfiltered; the copy stops at its start.
      limit = std::min(limit, f.start);
    }
    if (flushed >= limit) break;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(want, limit - flushed));
    std::size_t at = static_cast<std::size_t>(flushed & mask);
    // A wrap at the window's end is split into two copies; the second has size zero when there is
    // no wrap.
    std::size_t first = std::min(take, window.size() - at);
    std::memcpy(out.data() + n, window.data() + at, first);
    std::memcpy(out.data() + n + first, window.data(), take - first);
    flushed += take;
    n += take;
    produced += take;
  }
  return n;
}

Rar5Decoder::Rar5Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Rar5Decoder::~Rar5Decoder() = default;

std::expected<std::unique_ptr<Rar5Decoder>, std::string> Rar5Decoder::create(std::uint64_t dictionary_size,
                                                                             std::uint64_t memory_limit) {
  // Rounding up to a power of two lets masking replace modulo: a 3 MiB dictionary gets the 8 MiB
  // minimum, a 20 MiB one gets 32 MiB.
  std::uint64_t window = std::bit_ceil(std::max(dictionary_size, kMinWindow));
  // The window, a filter's copy and the largest block buffer.
  std::uint64_t needed = window + kMaxFilterBlock + (16u << 20);
  if (dictionary_size > (std::uint64_t{1} << 40) || needed > memory_limit)
    return std::unexpected(qlb::format("The RAR dictionary needs {} MiB, more than the memory limit of {} MiB",
                                       (std::max(needed, dictionary_size) + (1u << 20) - 1) >> 20, memory_limit >> 20));
  auto state = std::make_unique<State>();
  state->window.assign(static_cast<std::size_t>(window), 0);
  state->mask = window - 1;
  state->dictionary = dictionary_size;
  return std::unique_ptr<Rar5Decoder>(new Rar5Decoder(std::move(state)));
}

// A non-solid file starts with empty history and needs tables in its first block; a solid one
// keeps the window, tables and distances of the files before it.
void Rar5Decoder::start_file(std::uint64_t unpacked_size, bool solid) {
  State& s = *state_;
  if (!solid) {
    s.written = s.flushed = 0;
    s.have_tables = false;
    s.distances = {};
    s.last_length = 0;
  }
  // Bytes already decoded for an earlier file are never handed out as part of this one.
  s.flushed = s.written;
  s.filters.clear();
  s.filtered.clear();
  s.filtered_at = 0;
  s.file_start = s.written;
  s.unpacked = unpacked_size;
  s.produced = 0;
  s.block.clear();
  s.block_needed = 2;
  s.in_block = s.block_ready = s.last_block_done = false;
}

// Returns after filling `out`, finishing the file, or using up the input without a whole block.
// Input bytes are copied into the block buffer, so `in` need not stay valid between calls.
std::expected<DecodeStep, std::string> Rar5Decoder::decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                           bool input_end) {
  State& s = *state_;
  DecodeStep step;
  for (;;) {
    // Draining comes first so decode_symbols has room in the window and held filter output is not
    // overtaken.
    auto drained = s.drain(out.subspan(step.produced));
    if (!drained) return std::unexpected(drained.error());
    step.produced += *drained;
    if (s.produced == s.unpacked) {
      step.consumed = in.size();  // what follows the last block is cipher padding
      step.finished = true;
      return step;
    }
    if (step.produced == out.size()) return step;
    bool progress = *drained > 0;

    if (!s.in_block) {
      if (s.last_block_done) return std::unexpected(std::string("The RAR data ends before the file does"));
      // Gather the header, then the whole block.
      while (s.block.size() < s.block_needed && step.consumed < in.size()) {
        std::size_t take = std::min(s.block_needed - s.block.size(), in.size() - step.consumed);
        auto from = reinterpret_cast<const std::uint8_t*>(in.data() + step.consumed);
        s.block.insert(s.block.end(), from, from + take);
        step.consumed += take;
        progress = true;
        // Bits 3 and 4 of the flags give 1 to 4 size bytes, so the header is 3 to 6 bytes.
        if (s.block.size() == 2 && s.block_needed == 2) s.block_needed = 2 + ((s.block[0] >> 3) & 3) + 1;
        if (s.block.size() == s.block_needed && !s.block_ready) {
          const unsigned size_bytes = ((s.block[0] >> 3) & 3) + 1;
          if (s.block_needed == 2 + size_bytes) {
            if (size_bytes == 4) return damaged("a block header is invalid");
            // The check byte is 0x5A XORed with the flags and every size byte.
            std::uint8_t check = 0x5A ^ s.block[0];
            std::uint64_t size = 0;
            for (unsigned i = 0; i < size_bytes; ++i) {
              check ^= s.block[2 + i];
              size |= static_cast<std::uint64_t>(s.block[2 + i]) << (8 * i);
            }
            if (check != s.block[1]) return damaged("a block header fails its check");
            if (size == 0) return damaged("an empty block");
            s.block_needed += static_cast<std::size_t>(size);
            s.block.reserve(s.block_needed + 8);
          }
          // Reached a second time once the body is in, which marks the block as ready.
          if (s.block.size() == s.block_needed && s.block_needed > 2 + size_bytes) s.block_ready = true;
        }
      }
      // Without a whole block there is nothing to decode; that is an error only once the input has
      // ended.
      if (!s.block_ready) {
        if (input_end && step.consumed == in.size()) return std::unexpected(std::string("The RAR data is truncated"));
        return step;
      }
      const std::uint8_t flags = s.block[0];
      const std::size_t header = 2 + ((flags >> 3) & 3) + 1;
      const std::size_t body = s.block.size() - header;
      // The padding lets peek64 read 8 bytes from any position inside the body.
      s.block.insert(s.block.end(), 8, 0);
      s.bit = header * 8;
      // The low three flag bits give how many bits of the last byte are used: with a 4-byte
      // header, a 10-byte body and flags & 7 = 2, end_bit is 13 * 8 + 3 = 107.
      s.end_bit = (header + body - 1) * 8 + (flags & 7) + 1;
      s.block_is_last = (flags & 0x40) != 0;
      s.in_block = true;
      // Bit 7 says the block opens with new tables; bit 6 marks the file's last block.
      if (flags & 0x80) {
        if (auto t = s.read_tables(); !t) return std::unexpected(t.error());
      } else if (!s.have_tables) {
        return damaged("a block without tables comes first");
      }
    }

    std::uint64_t before = s.written, bit_before = s.bit;
    if (auto d = s.decode_symbols(); !d) return std::unexpected(d.error());
    if (s.bit >= s.end_bit) {
      s.in_block = s.block_ready = false;
      s.block.clear();
      s.block_needed = 2;
      if (s.block_is_last) s.last_block_done = true;
      progress = true;
    }
    if (s.written != before || s.bit != bit_before) progress = true;
    // A pass that neither drained, consumed input, decoded bits nor wrote bytes would repeat
    // forever, so it is reported instead.
    if (!progress) return damaged("the output stalls (a filter cannot be completed)");
  }
}

}  // namespace qlb::codecs
