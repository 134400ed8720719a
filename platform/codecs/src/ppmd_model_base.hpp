// What the PPMd variant H and variant I models share. Both carve contexts and
// symbol lists in 12-byte units from one block with the same sub-allocator, grow
// the text of bytes seen from the block's bottom, start from the same order-0
// context of 256 symbols, and adapt their binary-context probabilities and escape
// estimators (SEE) by the same rules. The variants differ in their context layout
// (variant I counts symbols minus one and keeps flags beside the count), in how a
// free block is marked and glued, in their table shapes and in the constants of
// their model updates; those stay in each variant's class, which derives from
// PpmdModelBase<itself, its context> so the shared steps call it directly.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qlb::codecs::detail {

namespace ppmd {

constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr std::array<std::uint16_t, 8> kInitBinEsc = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                                      0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr std::array<std::uint8_t, 16> kExpEscape = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

constexpr unsigned get_mean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

struct State {
  std::uint8_t symbol;
  std::uint8_t freq;
  std::uint16_t successor_low;
  std::uint16_t successor_high;
};
static_assert(sizeof(State) == 6);

// An escape estimator: a running sum scaled by 2^shift, whose mean is the escape
// frequency a context of its kind is given.
struct See {
  std::uint16_t summ;
  std::uint8_t shift;
  std::uint8_t count;

  // The estimate for this escape, taken out of the sum.
  std::uint32_t take_estimate() {
    unsigned r = summ >> shift;
    summ = static_cast<std::uint16_t>(summ - r);
    return r + (r == 0);
  }
  // A symbol was found after all: until its period is reached the estimator
  // doubles its weight every few uses.
  void found() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<std::uint16_t>(summ << 1);
      count = static_cast<std::uint8_t>(3u << shift++);
    }
  }
  void escaped(std::uint32_t freq_sum) { summ = static_cast<std::uint16_t>(summ + freq_sum); }
};

}  // namespace ppmd

template <typename Variant, typename Context>
class PpmdModelBase {
 protected:
  using State = ppmd::State;
  using See = ppmd::See;

  static constexpr unsigned kUnitSize = 12;
  static constexpr unsigned kNumIndexes = 38;
  static constexpr unsigned kMaxFreq = 124;
  static_assert(sizeof(Context) == kUnitSize);

  PpmdModelBase() {
    for (unsigned i = 0, k = 0; i < kNumIndexes; ++i) {
      unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
      do units2indx_[k++] = static_cast<std::uint8_t>(i);
      while (--step);
      indx2units_[i] = static_cast<std::uint8_t>(k);
    }
    ns2bs_indx_[0] = 0 << 1;
    ns2bs_indx_[1] = 1 << 1;
    std::memset(ns2bs_indx_.data() + 2, 2 << 1, 9);
    std::memset(ns2bs_indx_.data() + 11, 3 << 1, 256 - 11);
  }

  Variant& variant() { return static_cast<Variant&>(*this); }

  // References are offsets from the start of the block; 0 is "none".
  std::uint32_t ref(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - base_);
  }
  std::uint8_t* ptr(std::uint32_t r) const { return base_ + r; }
  Context* ctx(std::uint32_t r) const { return reinterpret_cast<Context*>(base_ + r); }
  State* stats(const Context* c) const { return reinterpret_cast<State*>(base_ + c->stats); }
  Context* suffix(const Context* c) const { return ctx(c->suffix); }
  static State* one_state(Context* c) { return reinterpret_cast<State*>(&c->summ_freq); }
  static std::uint32_t successor(const State* s) {
    return s->successor_low | std::uint32_t{s->successor_high} << 16;
  }
  static void set_successor(State* s, std::uint32_t v) {
    s->successor_low = static_cast<std::uint16_t>(v);
    s->successor_high = static_cast<std::uint16_t>(v >> 16);
  }
  static void swap_states(State* a, State* b) {
    State t = *a;
    *a = *b;
    *b = t;
  }
  unsigned i2u(unsigned indx) const { return indx2units_[indx]; }
  unsigned u2i(unsigned nu) const { return units2indx_[nu - 1]; }

  // ---- sub-allocator: the variant gives insert_node, remove_node and glue_free_blocks ----

  // Files a run of `nu` free units into the lists: 128-unit blocks while it is
  // longer, then the largest size that fits and what is left after it.
  void insert_units(void* p, unsigned nu) {
    auto* at = static_cast<std::uint8_t*>(p);
    for (; nu > 128; nu -= 128, at += 128 * kUnitSize) variant().insert_node(at, kNumIndexes - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      unsigned k = i2u(--i);
      variant().insert_node(at + k * kUnitSize, nu - k - 1);
    }
    variant().insert_node(at, i);
  }

  void split_block(void* p, unsigned old_indx, unsigned new_indx) {
    insert_units(static_cast<std::uint8_t*>(p) + i2u(new_indx) * kUnitSize, i2u(old_indx) - i2u(new_indx));
  }

  void* alloc_units_rare(unsigned indx) {
    if (glue_count_ == 0) {
      variant().glue_free_blocks();
      if (free_list_[indx] != 0) return variant().remove_node(indx);
    }
    unsigned i = indx;
    do {
      if (++i == kNumIndexes) {
        std::uint32_t bytes = i2u(indx) * kUnitSize;
        --glue_count_;
        if (static_cast<std::uint32_t>(units_start_ - text_) > bytes) {
          units_start_ -= bytes;
          return units_start_;
        }
        return nullptr;
      }
    } while (free_list_[i] == 0);
    void* block = variant().remove_node(i);
    split_block(block, i, indx);
    return block;
  }

  void* alloc_units(unsigned indx) {
    if (free_list_[indx] != 0) return variant().remove_node(indx);
    std::uint32_t bytes = i2u(indx) * kUnitSize;
    if (bytes <= static_cast<std::uint32_t>(hi_unit_ - lo_unit_)) {
      void* p = lo_unit_;
      lo_unit_ += bytes;
      return p;
    }
    return alloc_units_rare(indx);
  }

  void* shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu) {
    unsigned i0 = u2i(old_nu);
    unsigned i1 = u2i(new_nu);
    if (i0 == i1) return old_ptr;
    if (free_list_[i1] != 0) {
      void* p = variant().remove_node(i1);
      std::memcpy(p, old_ptr, new_nu * kUnitSize);
      variant().insert_node(old_ptr, i0);
      return p;
    }
    split_block(old_ptr, i0, i1);
    return old_ptr;
  }

  // ---- model ----

  // The first half of a restart: an empty block with the text at its bottom, the
  // order-0 context of all 256 symbols, once each, in its top unit, and the order
  // counters at their start. `num_stats` is the symbol count as the variant keeps it.
  void restart_root(unsigned num_stats) {
    free_list_.fill(0);
    text_ = base_ + align_offset_;
    hi_unit_ = text_ + size_;
    lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
    glue_count_ = 0;

    order_fall_ = max_order_;
    run_length_ = init_rl_ = -static_cast<std::int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
    prev_success_ = 0;

    hi_unit_ -= kUnitSize;
    min_context_ = max_context_ = reinterpret_cast<Context*>(hi_unit_);
    min_context_->suffix = 0;
    min_context_->num_stats = static_cast<decltype(min_context_->num_stats)>(num_stats);
    min_context_->summ_freq = 256 + 1;
    found_state_ = reinterpret_cast<State*>(lo_unit_);
    lo_unit_ += (256 / 2) * kUnitSize;
    min_context_->stats = ref(found_state_);
    for (unsigned i = 0; i < 256; ++i) {
      State* s = &found_state_[i];
      s->symbol = static_cast<std::uint8_t>(i);
      s->freq = 1;
      set_successor(s, 0);
    }
  }

  void init_dummy_see() {
    dummy_see_.shift = ppmd::kPeriodBits;
    dummy_see_.summ = 0;
    dummy_see_.count = 64;
  }

  // The found symbol of a list context gains; it moves up past a rarer neighbour.
  void update1() {
    State* s = found_state_;
    s->freq += 4;
    min_context_->summ_freq += 4;
    if (s[0].freq > s[-1].freq) {
      swap_states(&s[0], &s[-1]);
      found_state_ = --s;
      if (s->freq > kMaxFreq) variant().rescale();
    }
    variant().next_context();
  }

  // The found symbol gains in the suffix context as well, unless it is frequent
  // already; its state there, or null when it was left alone.
  State* raise_in_suffix() {
    if (found_state_->freq >= kMaxFreq / 4 || min_context_->suffix == 0) return nullptr;
    Context* c = suffix(min_context_);
    State* s;
    if (c->num_stats == Variant::kOneSymbol) {
      s = one_state(c);
      if (s->freq < 32) ++s->freq;
      return s;
    }
    s = stats(c);
    if (s->symbol != found_state_->symbol) {
      do ++s;
      while (s->symbol != found_state_->symbol);
      if (s[0].freq >= s[-1].freq) {
        swap_states(&s[0], &s[-1]);
        --s;
      }
    }
    if (s->freq < kMaxFreq - 9) {
      s->freq += 2;
      c->summ_freq += 2;
    }
    return s;
  }

  // A unit for a new context, from the top end first; null when the block is full.
  Context* alloc_context() {
    if (hi_unit_ != lo_unit_) {
      hi_unit_ -= kUnitSize;
      return reinterpret_cast<Context*>(hi_unit_);
    }
    if (free_list_[0] != 0) return static_cast<Context*>(variant().remove_node(0));
    return static_cast<Context*>(alloc_units_rare(0));
  }

  // Makes room in `c`'s list of `symbols` states for one more: two states fill a
  // unit, so the list moves to a larger block every second symbol. False when the
  // block is full.
  bool grow_list(Context* c, unsigned symbols) {
    if ((symbols & 1) != 0) return true;
    unsigned old_nu = symbols >> 1;
    unsigned i = u2i(old_nu);
    if (i == u2i(old_nu + 1)) return true;
    void* p = alloc_units(i + 1);
    if (p == nullptr) return false;
    void* old_ptr = stats(c);
    std::memcpy(p, old_ptr, old_nu * kUnitSize);
    variant().insert_node(old_ptr, i);
    c->stats = ref(p);
    return true;
  }

  // Turns the one-symbol context `c` into a list context with that symbol, its
  // frequency doubled, as a context of `min_symbols` symbols below it gains a second
  // one. False when the block is full.
  bool list_from_one(Context* c, unsigned min_symbols) {
    auto* s = static_cast<State*>(alloc_units(0));
    if (s == nullptr) return false;
    *s = *one_state(c);
    c->stats = ref(s);
    if (s->freq < kMaxFreq / 4 - 1)
      s->freq = static_cast<std::uint8_t>(s->freq << 1);
    else
      s->freq = kMaxFreq - 4;
    c->summ_freq = static_cast<std::uint16_t>(s->freq + init_esc_ + (min_symbols > 3));
    return true;
  }

  struct Halved {
    unsigned esc_freq;
    unsigned sum_freq;
    unsigned dropped;
  };
  // The part of a rescale both variants share: the found symbol moves to the front
  // with a bonus, every frequency of the `num_symbols` is halved (rounded up below
  // the top order) and the list is kept sorted; the symbols that fell to zero are
  // counted at its end and their share goes to the escape.
  Halved halve_frequencies(unsigned num_symbols) {
    State* first = stats(min_context_);
    State* s = found_state_;
    {
      State tmp = *s;
      for (; s != first; --s) s[0] = s[-1];
      *s = tmp;
    }
    unsigned esc_freq = min_context_->summ_freq - s->freq;
    s->freq += 4;
    unsigned adder = order_fall_ != 0;
    s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
    unsigned sum_freq = s->freq;
    unsigned i = num_symbols - 1;
    do {
      esc_freq -= (++s)->freq;
      s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
      sum_freq += s->freq;
      if (s[0].freq > s[-1].freq) {
        State* s1 = s;
        State tmp = *s1;
        do s1[0] = s1[-1];
        while (--s1 != first && tmp.freq > s1[-1].freq);
        *s1 = tmp;
      }
    } while (--i);
    unsigned dropped = 0;
    if (s->freq == 0) {
      do ++dropped;
      while ((--s)->freq == 0);
      esc_freq += dropped;
    }
    return {esc_freq, sum_freq, dropped};
  }

  // What the symbol steps below give for an escape; a symbol is 0-255 and -2 is
  // data no encoder writes.
  static constexpr int kEscape = -3;

  // The step in a context of `num_symbols` > 1 symbols, most frequent first.
  template <typename Range>
  int decode_in_list(Range& rc, unsigned num_symbols) {
    State* s = stats(min_context_);
    std::uint32_t count = rc.threshold(min_context_->summ_freq);
    std::uint32_t hi_cnt = s->freq;
    if (count < hi_cnt) {
      rc.decode(0, s->freq);
      found_state_ = s;
      std::uint8_t symbol = s->symbol;
      variant().update1_0();
      return symbol;
    }
    prev_success_ = 0;
    unsigned i = num_symbols - 1;
    do {
      if ((hi_cnt += (++s)->freq) > count) {
        rc.decode(hi_cnt - s->freq, s->freq);
        found_state_ = s;
        std::uint8_t symbol = s->symbol;
        update1();
        return symbol;
      }
    } while (--i);
    if (count >= min_context_->summ_freq) return -2;
    rc.decode(hi_cnt, min_context_->summ_freq - hi_cnt);
    return kEscape;
  }

  // The step in a context escaped into: one of the symbols in `ps` that the contexts
  // above did not have (their frequencies add to `hi_cnt`), or the escape, whose
  // frequency `see` estimated as `esc_freq`.
  template <typename Range>
  int decode_unmasked(Range& rc, State* const* ps, std::uint32_t hi_cnt, See* see, std::uint32_t esc_freq) {
    const std::uint32_t freq_sum = esc_freq + hi_cnt;
    const std::uint32_t count = rc.threshold(freq_sum);
    if (count < hi_cnt) {
      State* const* pps = ps;
      for (hi_cnt = 0; (hi_cnt += (*pps)->freq) <= count; ++pps) {
      }
      State* s = *pps;
      rc.decode(hi_cnt - s->freq, s->freq);
      see->found();
      found_state_ = s;
      std::uint8_t symbol = s->symbol;
      variant().update2();
      return symbol;
    }
    if (count >= freq_sum) return -2;
    rc.decode(hi_cnt, freq_sum - hi_cnt);
    see->escaped(freq_sum);
    return kEscape;
  }

  // A binary context's probability of its one symbol, after the symbol came.
  static void bin_found(std::uint16_t* prob) {
    *prob = static_cast<std::uint16_t>(*prob + (1u << ppmd::kIntBits) - ppmd::get_mean(*prob));
  }
  // The same after an escape; the escape sets the start frequency of the next new symbol.
  void bin_escaped(std::uint16_t* prob) {
    *prob = static_cast<std::uint16_t>(*prob - ppmd::get_mean(*prob));
    init_esc_ = ppmd::kExpEscape[*prob >> 10];
  }

  std::unique_ptr<std::uint8_t[]> block_;
  std::uint8_t* base_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t align_offset_ = 0;
  std::uint8_t* text_ = nullptr;
  std::uint8_t* units_start_ = nullptr;
  std::uint8_t* lo_unit_ = nullptr;
  std::uint8_t* hi_unit_ = nullptr;
  std::uint32_t glue_count_ = 0;
  std::array<std::uint32_t, kNumIndexes> free_list_{};
  std::array<std::uint8_t, kNumIndexes> indx2units_{};
  std::array<std::uint8_t, 128> units2indx_{};
  std::array<std::uint8_t, 256> ns2bs_indx_{};

  Context* min_context_ = nullptr;
  Context* max_context_ = nullptr;
  State* found_state_ = nullptr;
  unsigned order_fall_ = 0;
  unsigned init_esc_ = 0;
  unsigned prev_success_ = 0;
  unsigned max_order_ = 0;
  std::int32_t run_length_ = 0;
  std::int32_t init_rl_ = 0;
  See dummy_see_{};
};

}  // namespace qlb::codecs::detail
