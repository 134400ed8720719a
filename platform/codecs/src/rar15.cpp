// RAR 1.5 (UNP_VER 15): LZ over a 64 KiB window with fixed prefix codes, where what
// adapts are the code tables' meanings. Flag bytes say literal, long match or short
// match; literals, flag bytes and long-match distance parts go through tables that
// move a symbol one place up each time it is used, so frequent values drift to the
// short codes; running averages choose among five literal codes, three distance
// codes and two length codes. A run of literals switches to a "stored" mode with
// its own escape for short matches.
#include "rar15.hpp"

#include <array>

#include "rar_lz_base.hpp"

namespace qlb::codecs::detail {
namespace {

// One run of a fixed code: `count` consecutive symbols, all given code length `length`.
struct Run {
  std::uint8_t length;
  std::uint16_t count;
};

// Fixed codes given as runs of code lengths, shortest first; each fills its space.
std::array<std::uint8_t, 257> lengths_of(std::initializer_list<Run> runs) {
  // Symbols past the last run keep length 0, and runs that would pass 257 entries are cut short;
  // {8, 255}, {9, 2} gives symbols 0 to 254 eight-bit codes and 255 and 256 nine-bit codes.
  std::array<std::uint8_t, 257> out{};
  std::size_t i = 0;
  for (const Run& r : runs)
    for (unsigned k = 0; k < r.count && i < out.size(); ++k) out[i++] = r.length;
  return out;
}

using Code = RarHuffman::Code;

// The selector codes of short matches: a one-bit repeat of the last match while
// the average selector is low, two bits for short lengths once it is high; the
// other pair of each adds selector 14 (a far match) after a length-257 toggle.
constexpr Code kShortLow[] = {{0, 0b0, 1},       {1, 0b1010, 4},     {2, 0b1101, 4},     {3, 0b1110, 4},
                              {4, 0b11110, 5},   {5, 0b111110, 6},   {6, 0b1111110, 7},  {7, 0b11111110, 8},
                              {8, 0b11111111, 8}, {9, 0b1100, 4},    {10, 0b1000, 4},    {11, 0b10010, 5},
                              {12, 0b100110, 6}, {13, 0b100111, 6},  {14, 0b1011, 4}};
// Used while bug_fix_ is false, as every stream starts; its single code 101 for selector 1 is
// split in kShortLow into 1010 for selector 1 and 1011 for selector 14.
constexpr Code kShortLowPlain[] = {{0, 0b0, 1},      {1, 0b101, 3},      {2, 0b1101, 4},     {3, 0b1110, 4},
                                   {4, 0b11110, 5},  {5, 0b111110, 6},   {6, 0b1111110, 7},  {7, 0b11111110, 8},
                                   {8, 0b11111111, 8}, {9, 0b1100, 4},   {10, 0b1000, 4},    {11, 0b10010, 5},
                                   {12, 0b100110, 6}, {13, 0b100111, 6}};
// Chosen once avg_selector_ reaches 37, giving selectors 0 to 2 (lengths 2 to 4) two- and
// three-bit codes.
constexpr Code kShortHigh[] = {{0, 0b00, 2},      {1, 0b010, 3},     {2, 0b011, 3},     {3, 0b1010, 4},
                               {4, 0b1101, 4},    {5, 0b1110, 4},    {6, 0b11110, 5},   {7, 0b111110, 6},
                               {8, 0b111111, 6},  {9, 0b1100, 4},    {10, 0b1000, 4},   {11, 0b10010, 5},
                               {12, 0b100110, 6}, {13, 0b100111, 6}, {14, 0b1011, 4}};
constexpr Code kShortHighPlain[] = {{0, 0b00, 2},     {1, 0b010, 3},     {2, 0b011, 3},     {3, 0b101, 3},
                                    {4, 0b1101, 4},   {5, 0b1110, 4},    {6, 0b11110, 5},   {7, 0b111110, 6},
                                    {8, 0b111111, 6}, {9, 0b1100, 4},    {10, 0b1000, 4},   {11, 0b10010, 5},
                                    {12, 0b100110, 6}, {13, 0b100111, 6}};

constexpr std::size_t kStepBytes = 64;
// The window make_rar15_decoder allocates; far matches, the largest offsets decoded here, are
// 0x8000 plus 15 bits and end at 0xFFFF.
constexpr std::size_t kWindow = 0x10000;

// A table that moves each value one place towards the front every time it is
// used: entries hold the value (high bits) and a use count (low byte); `reverse`
// says where the next entry of each count goes. When a count reaches `limit` the
// counts are recomputed from the positions.
struct MovingTable {
  // Each entry is value << 8 | use count, and take() returns the value half.
  std::array<std::uint32_t, 256> table{};
  // Indexed by use count: the position that the next entry with that count is swapped into.
  std::array<std::uint32_t, 256> reverse{};

  // Leaves every value in place but gives row i (positions 32i to 32i + 31) the count 7 - i, and
  // points reverse[c] at (7 - c) * 32, the first position of the row with count c; reverse[7]
  // stays 0 from the fill.
  void reset_counts() {
    for (unsigned i = 0; i < 8; ++i)
      for (unsigned j = 0; j < 32; ++j) table[i * 32 + j] = (table[i * 32 + j] & ~0xFFu) | (7 - i);
    reverse.fill(0);
    for (unsigned i = 0; i < 7; ++i) reverse[i] = (7 - i) * 32;
  }

  // The value at `index`, or -1 when damaged data drives a count past the table.
  int take(unsigned index, unsigned limit) {
    std::uint32_t v = table[index];
    // The slot for v's current count; the post-increment makes the next entry with that count land
    // one position further on.
    std::uint32_t moved = reverse[v & 0xFF]++;
    // A count at the limit renormalises all counts first; the lookup is then redone with the
    // entry's new, lower count.
    if ((v & 0xFF) >= limit) {
      reset_counts();
      v = table[index];
      moved = reverse[v & 0xFF]++;
    }
    // Damaged data can push a reverse slot past 255, and the -1 stops the swap before it indexes
    // outside the table.
    if (moved >= table.size()) return -1;
    // Swap: the entry at `moved` takes the used entry's old place, and v with its count raised by
    // one goes to `moved`.
    table[index] = table[moved];
    table[moved] = v + 1;
    return static_cast<int>(v >> 8);
  }
};

// One RAR 1.5 stream: each step() decodes one literal or match into window_, and the averages and
// moving tables keep adapting across files until reset_stream().
class Rar15Decoder final : public RarLzBase {
 public:
  Rar15Decoder(std::uint64_t memory_limit) : RarLzBase(memory_limit) {
    // length1_ decodes long-match lengths while avg_length_ is 64 to 121, and cache-match lengths;
    // length2_ decodes long-match lengths at 122 or more, and far-match lengths.
    length1_.build(lengths_of({{2, 2}, {3, 1}, {4, 2}, {5, 2}, {6, 4}, {7, 5}, {8, 4}, {9, 4}, {10, 8}, {12, 224}}));
    length2_.build(lengths_of({{3, 5}, {4, 2}, {5, 2}, {6, 4}, {7, 5}, {8, 4}, {9, 4}, {10, 8}, {11, 2}, {12, 220}}));
    // code_[0] to code_[4] are the literal codes picked by avg_literal_; code_[0] to code_[2] also
    // carry distance high parts, and code_[2] also carries flag bytes and short-match indexes.
    code_[0].build(lengths_of({{4, 8}, {5, 8}, {6, 8}, {7, 9}, {12, 224}}));
    code_[1].build(lengths_of({{5, 4}, {6, 40}, {7, 16}, {8, 16}, {9, 4}, {11, 47}, {12, 130}}));
    code_[2].build(lengths_of({{5, 2}, {6, 5}, {7, 46}, {8, 64}, {9, 116}, {10, 24}}));
    code_[3].build(lengths_of({{6, 2}, {7, 14}, {8, 202}, {9, 33}, {10, 6}}));
    code_[4].build(lengths_of({{8, 255}, {9, 2}}));
    // short_ is indexed by 0 or 2 for a low or high avg_selector_, plus 1 while bug_fix_ is false.
    short_[0].assign(kShortLow);
    short_[1].assign(kShortLowPlain);
    short_[2].assign(kShortHigh);
    short_[3].assign(kShortHighPlain);
  }

 private:
  // begin_file() leaves all of this in place, so a solid run keeps adapting from one file to the
  // next.
  void reset_stream() override {
    repeated_literals_ = 0;
    bug_fix_ = false;
    avg_selector_ = 0;
    // 0x3500 lies between 0xE00 and 0x3600, so the first literals use code_[1].
    avg_literal_ = 0x3500;
    avg_length_ = 0;
    avg_offset_ = 0;
    avg_below_max_ = 0;
    max_offset_ = 0x2001;
    // Equal weights make expect_match false at first, so a leading 1 flag bit means a literal.
    literal_weight_ = match_weight_ = 0x80;
    for (unsigned i = 0; i < 256; ++i) {
      // Flag values start in reverse order: position 0 holds 0, position 1 holds 255 and position
      // 255 holds 1, all with count 0.
      flags_.table[i] = ((0u - i) & 0xFF) << 8;
      literals_.table[i] = i << 8;
      offsets_.table[i] = i << 8;
      short_offsets_[i] = i;
    }
    // With every count 0 and reverse all 0, the first take() from these tables swaps its entry to
    // position 0, the next to position 1, and so on.
    flags_.reverse.fill(0);
    literals_.reverse.fill(0);
    offsets_.reset_counts();
    last_offset_ = last_length_ = 0;
    old_offset_.fill(0);
    old_offset_index_ = 0;
  }

  // Only the flag-byte position, stored mode and the repeat counter restart per file.
  void begin_file() override {
    flag_bits_ = 0;
    stored_ = false;
    repeated_matches_ = 0;
  }

  std::size_t step_bytes() const override { return kStepBytes; }
  std::expected<bool, std::string> after_last_byte() override { return true; }

  std::expected<RarProgress, std::string> step() override {
    RarStatus r;
    if (stored_) {
      r = literal();
    } else {
      // Read before the flag bit: 1 means the expected kind (long match when match_weight_ is
      // higher, else literal), 0 then 1 the other kind, 0 then 0 a short match; stored mode reads
      // no flag bits.
      bool expect_match = match_weight_ > literal_weight_;
      auto bit = flag_bit();
      if (!bit) return std::unexpected(bit.error());
      if (*bit) {
        r = expect_match ? long_match() : literal();
      } else {
        bit = flag_bit();
        if (!bit) return std::unexpected(bit.error());
        if (*bit)
          r = expect_match ? literal() : long_match();
        else
          r = short_match();
      }
    }
    if (!r) return std::unexpected(r.error());
    return RarProgress::go_on;
  }

  int symbol(const RarHuffman& code) { return code.decode(bits_); }

  // Flag bytes come through code_[2] and the flags_ moving table and are spent most significant
  // bit first; flag_bits_ counts those still unread.
  std::expected<bool, std::string> flag_bit() {
    if (flag_bits_ == 0) {
      int index = symbol(code_[2]);
      // Symbol 256 has no entry in the 256-entry moving table.
      if (index < 0 || index == 256) return rar_damaged("invalid code");
      int f = flags_.take(static_cast<unsigned>(index), 0xFF);
      if (f < 0) return rar_damaged("invalid code");
      flags_byte_ = static_cast<unsigned>(f);
      flag_bits_ = 8;
    }
    --flag_bits_;
    return ((flags_byte_ >> flag_bits_) & 1) != 0;
  }

  void match(std::uint32_t offset, std::uint32_t length) { window_.copy(length, offset); }

  RarStatus literal() {
    // E.g. an average of 0x3500 picks code_[1] and 0x6000 picks code_[3].
    const RarHuffman& code = avg_literal_ < 0xE00    ? code_[0]
                             : avg_literal_ < 0x3600 ? code_[1]
                             : avg_literal_ < 0x5E00 ? code_[2]
                             : avg_literal_ < 0x7600 ? code_[3]
                                                     : code_[4];
    int index = symbol(code);
    if (index < 0) return rar_damaged("invalid code");
    if (stored_) {
      // Index 0 is the escape, and the others shift down by one, so 1 to 256 reach table entries 0
      // to 255.
      if (index == 0) {
        // The escape of stored mode: leave it, or a short match.
        if (bits_.bits(1)) {
          stored_ = false;
          repeated_literals_ = 0;
          return {};
        }
        // Escape then 0: a 3- or 4-byte match whose offset is a code_[2] symbol times 32 plus five
        // bits; symbol 3 with bits 7 gives offset 103.
        std::uint32_t length = bits_.bits(1) ? 4 : 3;
        int high = symbol(code_[2]);
        if (high < 0) return rar_damaged("invalid code");
        match(static_cast<std::uint32_t>(high) << 5 | bits_.bits(5), length);
        return {};
      }
      --index;
    } else {
      // Outside stored mode symbol 256 folds onto index 0.
      index &= 0xFF;
      // The counter is tested before it grows, so the 17th literal in a row switches to stored
      // mode, and only when no flag bits are pending.
      if (repeated_literals_++ >= 16 && flag_bits_ == 0) stored_ = true;
    }
    // Decays by 1/256 and settles near 256 times the usual index: indexes steady at 0x35 hold it
    // at 0x3500.
    avg_literal_ += static_cast<unsigned>(index);
    avg_literal_ -= avg_literal_ >> 8;
    // From 0x80, eight literals in a row reach 0x100; the literal weight then drops to 0x90 and
    // the match weight halves, tilting expect_match towards literals.
    literal_weight_ += 16;
    if (literal_weight_ > 0xFF) {
      literal_weight_ = 0x90;
      match_weight_ >>= 1;
    }
    int b = literals_.take(static_cast<unsigned>(index), 0xA1);
    if (b < 0) return rar_damaged("invalid code");
    window_.put(static_cast<std::uint8_t>(b));
    return {};
  }

  RarStatus long_match() {
    repeated_literals_ = 0;
    match_weight_ += 16;
    if (match_weight_ > 0xFF) {
      match_weight_ = 0x90;
      literal_weight_ >>= 1;
    }
    int raw;
    if (avg_length_ >= 122) {
      raw = symbol(length2_);
    } else if (avg_length_ >= 64) {
      raw = symbol(length1_);
    } else {
      raw = 0;
      while (raw < 8 && bits_.bits(1) == 0) ++raw;
      if (raw == 8) raw = static_cast<int>(bits_.bits(8));
    }
    if (raw < 0) return rar_damaged("invalid code");
    int index = symbol(avg_offset_ < 0x700 ? code_[0] : avg_offset_ < 0x2900 ? code_[1] : code_[2]);
    if (index < 0 || index == 256) return rar_damaged("invalid code");
    int high = offsets_.take(static_cast<unsigned>(index), 0xFF);
    if (high < 0) return rar_damaged("invalid code");
    // High part from the moving table, low seven bits raw: high 2 and low 5 give offset 261.
    std::uint32_t offset = static_cast<std::uint32_t>(high) << 7 | bits_.bits(7);
    auto rawlength = static_cast<unsigned>(raw);
    std::uint32_t length = rawlength + 3;
    // Length is raw + 3, one more at or above max_offset_, and eight more at offset 256 or below;
    // raw 0 at offset 100 gives 11.
    if (offset >= max_offset_) ++length;
    if (offset <= 256) length += 8;
    // The next threshold comes from the averages before this match updates them, and the old one
    // is kept for the test below.
    unsigned old_max = max_offset_;
    max_offset_ = avg_below_max_ > 0xB0 || (avg_literal_ >= 0x2A00 && avg_length_ < 0x40) ? 0x7F00 : 0x2001;
    avg_length_ += rawlength;
    avg_length_ -= avg_length_ >> 5;
    avg_offset_ += static_cast<unsigned>(index);
    avg_offset_ -= avg_offset_ >> 8;
    // Shortest matches within the old threshold raise avg_below_max_; other lengths lower it,
    // except raw lengths 1 and 4.
    if (rawlength == 0 && offset <= old_max) {
      ++avg_below_max_;
      avg_below_max_ -= avg_below_max_ >> 8;
    } else if (rawlength != 1 && rawlength != 4 && avg_below_max_ > 0) {
      --avg_below_max_;
    }
    remember(offset, length);
    match(offset, length);
    return {};
  }

  RarStatus short_match() {
    repeated_literals_ = 0;
    // After two selector-9 repeats in a row, one bit decides whether to repeat once more without
    // reading a selector.
    if (repeated_matches_ == 2) {
      if (bits_.bits(1)) {
        match(last_offset_, last_length_);
        return {};
      }
      repeated_matches_ = 0;
    }
    int selector = symbol(short_[(avg_selector_ < 37 ? 0 : 2) + (bug_fix_ ? 0 : 1)]);
    if (selector < 0) return rar_damaged("invalid code");
    if (selector < 9) {
      repeated_matches_ = 0;
      avg_selector_ += static_cast<unsigned>(selector);
      // Decays by 1/16; at 37 or more the high tables give selectors 0 to 2 shorter codes.
      avg_selector_ -= avg_selector_ >> 4;
      int index = symbol(code_[2]);
      if (index < 0) return rar_damaged("invalid code");
      index &= 0xFF;
      // Values start at 0 to 255 and mean offset minus one; each use swaps the value one place
      // towards index 0, so index 5 first gives offset 6 and then sits at index 4.
      std::uint32_t offset = short_offsets_[static_cast<unsigned>(index)];
      if (index != 0) {
        short_offsets_[static_cast<unsigned>(index)] = short_offsets_[static_cast<unsigned>(index) - 1];
        short_offsets_[static_cast<unsigned>(index) - 1] = offset;
      }
      ++offset;
      std::uint32_t length = static_cast<std::uint32_t>(selector) + 2;
      remember(offset, length);
      match(offset, length);
    } else if (selector == 9) {
      ++repeated_matches_;
      match(last_offset_, last_length_);
    } else if (selector < 14) {
      repeated_matches_ = 0;
      // remember() post-increments the index, so selector 10 takes the newest cache entry and 13
      // the oldest.
      std::uint32_t offset = old_offset_[(old_offset_index_ - static_cast<unsigned>(selector - 9)) & 3];
      int l = symbol(length1_);
      if (l < 0) return rar_damaged("invalid code");
      std::uint32_t length = static_cast<std::uint32_t>(l) + 2;
      // The longest length on the second cache entry toggles which selector codes
      // are in use instead of copying.
      if (length == 0x101 && selector == 10) {
        bug_fix_ = !bug_fix_;
        return {};
      }
      if (offset > 256) ++length;
      if (offset >= max_offset_) ++length;
      remember(offset, length);
      match(offset, length);
    } else {
      repeated_matches_ = 0;
      int l = symbol(length2_);
      if (l < 0) return rar_damaged("invalid code");
      // Far matches: offsets 0x8000 to 0xFFFF and length length2_ + 5; they replace the last match
      // but do not enter the offset cache.
      last_length_ = static_cast<std::uint32_t>(l) + 5;
      last_offset_ = bits_.bits(15) + 0x8000;
      match(last_offset_, last_length_);
    }
    return {};
  }

  void remember(std::uint32_t offset, std::uint32_t length) {
    old_offset_[old_offset_index_++ & 3] = offset;
    last_offset_ = offset;
    last_length_ = length;
  }

  RarHuffman length1_, length2_;
  std::array<RarHuffman, 5> code_;
  std::array<RarHuffman, 4> short_;

  // 0 means the next flag bit reads a new flag byte.
  unsigned flag_bits_ = 0;
  unsigned flags_byte_ = 0;
  bool stored_ = false;
  unsigned repeated_literals_ = 0;
  unsigned repeated_matches_ = 0;
  // Picks between the short-selector tables with and without selector 14; selector 10 with length
  // 257 toggles it.
  bool bug_fix_ = false;
  unsigned avg_selector_ = 0;
  unsigned avg_literal_ = 0;
  unsigned avg_length_ = 0;
  unsigned avg_offset_ = 0;
  unsigned avg_below_max_ = 0;
  unsigned max_offset_ = 0;
  unsigned literal_weight_ = 0;
  unsigned match_weight_ = 0;
  MovingTable flags_, literals_, offsets_;
  std::array<std::uint32_t, 256> short_offsets_{};
  std::array<std::uint32_t, 4> old_offset_{};
  unsigned old_offset_index_ = 0;
  std::uint32_t last_offset_ = 0;
  std::uint32_t last_length_ = 0;
};

}  // namespace

// There is no dictionary-size parameter: the window is always 64 KiB, and failing to allocate it
// is returned as an error.
std::expected<std::unique_ptr<RarDecoder>, std::string> make_rar15_decoder(std::uint64_t memory_limit) {
  auto d = std::make_unique<Rar15Decoder>(memory_limit);
  if (!d->allocate(kWindow)) return std::unexpected(std::string("not enough memory for the RAR dictionary"));
  return d;
}

}  // namespace qlb::codecs::detail
