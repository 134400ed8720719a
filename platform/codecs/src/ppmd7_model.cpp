/*
 * Implements decoding with the variant H model. The constructor fills lookup tables, allocate
 * reserves the block and init resets the tree and statistics. Each decode_symbol call then takes
 * one byte, either from the current context's list or from its lone binary state. On an escape it
 * climbs to shorter suffixes with the symbols already tried masked out. The update functions
 * adjust frequencies, then either enter the next context or build one-symbol contexts from the
 * text. When the allocator or the text runs out, the whole model restarts. Free lists are singly
 * linked and are joined into one doubly linked chain only while gluing.
 */
#include "ppmd7_model.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace qlb::codecs::detail {

using ppmd::kBinScale;
using ppmd::kInitBinEsc;
using ppmd::kPeriodBits;

// ---- model set-up ----

Ppmd7Model::Ppmd7Model() {
  // Maps a symbol count less one to an escape-estimator row. 0 to 2 map to themselves, then each
  // row spans one count more than the last: 3 gives 3, 4 and 5 give 4, 6 to 8 give 5.
  unsigned i = 0;
  for (; i < 3; ++i) ns2indx_[i] = static_cast<std::uint8_t>(i);
  for (unsigned m = i, k = 1; i < 256; ++i) {
    ns2indx_[i] = static_cast<std::uint8_t>(m);
    if (--k == 0) k = (++m) - 2;
  }
  // Symbols below 0x40 get flag 0 and all others get 8; the flag is added straight into table
  // column indexes.
  std::memset(hb2flag_.data(), 0, 0x40);
  std::memset(hb2flag_.data() + 0x40, 8, 0x100 - 0x40);
}

bool Ppmd7Model::allocate(std::uint32_t size) {
  // An existing block of the same size is kept, so a model can be set up again without a new
  // allocation.
  if (block_ && size == size_) return true;
  align_offset_ = 4 - (size & 3);
  // One unit more than the model's block: the allocator's gluing walk keeps the head
  // of its list there. Left uninitialised: the model writes every byte before it
  // reads it, and a large block then costs only the pages the data reaches.
  block_.reset(new (std::nothrow) std::uint8_t[std::size_t{align_offset_} + size + kUnitSize]);
  if (!block_) return false;
  base_ = block_.get();
  size_ = size;
  return true;
}

void Ppmd7Model::init(unsigned max_order) {
  // The dummy estimator serves contexts that hold all 256 symbols (see make_esc_freq).
  max_order_ = max_order;
  restart_model();
  init_dummy_see();
}

// ---- sub-allocator ----

void Ppmd7Model::insert_node(void* p, unsigned indx) {
  // Pushes p on list indx: p's first four bytes take the old head's reference, and p becomes the
  // head.
  std::uint32_t next = free_list_[indx];
  std::memcpy(p, &next, sizeof next);
  free_list_[indx] = ref(p);
}

void* Ppmd7Model::remove_node(unsigned indx) {
  // List indx must not be empty.
  std::uint8_t* p = ptr(free_list_[indx]);
  std::memcpy(&free_list_[indx], p, sizeof(std::uint32_t));
  return p;
}

// Merges free blocks that lie next to each other and sorts them into the lists
// again. The walk order decides which block each list hands out next, so it follows
// the encoder's: every list in turn into one chain, newest first.
void Ppmd7Model::glue_free_blocks() {
  // head is the spare unit just past the block, used as the chain's sentinel.
  std::uint32_t head = align_offset_ + size_;
  std::uint32_t n = head;
  glue_count_ = 255;
  // First pass: every list is emptied into one doubly linked chain behind head, each node pushed
  // to the front, stamped 0 and given its unit count from its list index.
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    auto nu = static_cast<std::uint16_t>(i2u(i));
    std::uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Node* nd = node(next);
      std::uint32_t after;
      // The list link sits where next is about to be written, so it is read first.
      std::memcpy(&after, nd, sizeof after);
      nd->next = n;
      node(n)->prev = next;
      n = next;
      next = after;
      nd->stamp = 0;
      nd->nu = nu;
    }
  }
  // A stamp of 1 on the sentinel and on the unit at lo_unit_ stops the merge walk at those places.
  node(head)->stamp = 1;
  node(head)->next = n;
  node(n)->prev = head;
  if (lo_unit_ != hi_unit_) reinterpret_cast<Node*>(lo_unit_)->stamp = 1;

  // Second pass: each block absorbs the free blocks that directly follow it while their stamp is 0
  // and the sum stays below 0x10000, so nu fits 16 bits. An absorbed block is unlinked, so it is
  // never visited itself.
  while (n != head) {
    Node* nd = node(n);
    std::uint32_t nu = nd->nu;
    for (;;) {
      Node* n2 = nd + nu;
      nu += n2->nu;
      if (n2->stamp != 0 || nu >= 0x10000) break;
      node(n2->prev)->next = n2->next;
      node(n2->next)->prev = n2->prev;
      nd->nu = static_cast<std::uint16_t>(nu);
    }
    n = nd->next;
  }

  // Third pass: hands each merged block back through insert_units, reading next first because
  // insertion overwrites the link.
  for (n = node(head)->next; n != head;) {
    Node* nd = node(n);
    std::uint32_t next = nd->next;
    insert_units(nd, nd->nu);
    n = next;
  }
}

// ---- model ----

void Ppmd7Model::restart_model() {
  restart_root(256);
  // Row i serves lone-state frequency i + 1. Each of the 8 column groups repeats the same eight
  // start values, whose escape share shrinks as i grows.
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 8; ++k) {
      auto val = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) bin_summ_[i][k + m] = val;
    }
  // Row i of the escape estimators starts at summ (5i + 10) << shift with count 4; for example,
  // row 2 holds 20 << shift.
  for (unsigned i = 0; i < 25; ++i)
    for (See& s : see_[i]) {
      s.shift = kPeriodBits - 4;
      s.summ = static_cast<std::uint16_t>((5 * i + 10) << s.shift);
      s.count = 4;
    }
}

Ppmd7Model::Context* Ppmd7Model::create_successors(bool skip) {
  // Walks up from min_context_ collecting the found symbol's states whose successor is still the
  // same text position. With skip, found_state_ itself is left out and the caller links it.
  Context* c = min_context_;
  std::uint32_t up_branch = successor(found_state_);
  std::array<State*, kMaxOrder + 1> ps;
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;
  while (c->suffix != 0) {
    c = suffix(c);
    State* s;
    if (c->num_stats != 1) {
      // A suffix holds every symbol of its child, so the search needs no bound.
      for (s = stats(c); s->symbol != found_state_->symbol; ++s) {
      }
    } else {
      s = one_state(c);
    }
    std::uint32_t succ = successor(s);
    // The first suffix whose state already leads elsewhere ends the walk; if nothing was
    // collected, that context is the result.
    if (succ != up_branch) {
      c = ctx(succ);
      if (num_ps == 0) return c;
      break;
    }
    // A chain deeper than ps can hold returns nullptr, which makes the caller restart.
    if (num_ps == ps.size()) return nullptr;
    ps[num_ps++] = s;
  }

  State up_state;
  // The new contexts predict the byte that followed in the text and take the position one byte
  // further on as their successor.
  up_state.symbol = *ptr(up_branch);
  set_successor(&up_state, up_branch + 1);
  if (c->num_stats == 1) {
    up_state.freq = one_state(c)->freq;
  } else {
    State* s;
    for (s = stats(c); s->symbol != up_state.symbol; ++s) {
    }
    // The start frequency comes from that symbol's share of c. For freq 21 in a context with
    // summ_freq 56 and 4 symbols, cf is 20 and s0 is 32. Since 2cf > s0, the result is 1 + (40 +
    // 96 - 1) / 64 = 3.
    std::uint32_t cf = s->freq - 1u;
    std::uint32_t s0 = c->summ_freq - c->num_stats - cf;
    up_state.freq = static_cast<std::uint8_t>(
        1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }

  // Pops ps from its shortest-context end, building one lone-state context per state, each the
  // suffix of the next one. On allocation failure it returns nullptr and the caller restarts.
  do {
    Context* c1 = alloc_context();
    if (c1 == nullptr) return nullptr;
    c1->num_stats = 1;
    *one_state(c1) = up_state;
    c1->suffix = ref(c);
    set_successor(ps[--num_ps], ref(c1));
    c = c1;
  } while (num_ps != 0);
  return c;
}

void Ppmd7Model::update_model() {
  std::uint32_t f_successor = successor(found_state_);
  raise_in_suffix();

  // At full order, the found state's text successor is turned into real contexts, and the model
  // moves straight into them.
  if (order_fall_ == 0) {
    min_context_ = max_context_ = create_successors(true);
    if (min_context_ == nullptr) {
      restart_model();
      return;
    }
    set_successor(found_state_, ref(min_context_));
    return;
  }

  *text_++ = found_state_->symbol;
  // succ is the text position after the new byte. Text reaching the units area means the block is
  // full.
  std::uint32_t succ = ref(text_);
  if (text_ >= units_start_) {
    restart_model();
    return;
  }

  if (f_successor != 0) {
    // A successor inside the text is a context not built yet.
    if (f_successor <= succ) {
      Context* cs = create_successors(false);
      if (cs == nullptr) {
        restart_model();
        return;
      }
      f_successor = ref(cs);
    }
    // Once order_fall_ reaches 0, new states link to the real context instead of the text, and the
    // written byte is taken back when max_context_ differs from min_context_.
    if (--order_fall_ == 0) {
      succ = f_successor;
      text_ -= (max_context_ != min_context_);
    }
  } else {
    set_successor(found_state_, succ);
    // A symbol without a successor points at the text, and the next step stays in min_context_.
    f_successor = ref(min_context_);
  }

  unsigned ns = min_context_->num_stats;
  unsigned s0 = min_context_->summ_freq - ns - (found_state_->freq - 1u);
  // Adds the symbol to each context from max_context_ down to, but not including, min_context_:
  // lists grow and lone-state contexts become lists.
  for (Context* c = max_context_; c != min_context_; c = suffix(c)) {
    unsigned ns1 = c->num_stats;
    if (ns1 != 1) {
      if (!grow_list(c, ns1)) {
        restart_model();
        return;
      }
      // summ_freq gains 1 when c has fewer than half of min_context_'s symbols. It gains 2 more
      // when c has at most a quarter and summ_freq is at most 8 per symbol.
      c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + (2 * ns1 < ns) +
                                                2 * ((4 * ns1 <= ns) & (c->summ_freq <= 8 * ns1)));
    } else if (!list_from_one(c, ns)) {
      restart_model();
      return;
    }
    // Example: freq 2, summ_freq 10 and s0 20 give cf = 64 and sf = 30. Since 64 < 180, cf = 1 + 1
    // + 0 = 2 and summ_freq rises by 3.
    std::uint32_t cf = 2 * std::uint32_t{found_state_->freq} * (c->summ_freq + 6u);
    std::uint32_t sf = s0 + std::uint32_t{c->summ_freq};
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summ_freq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + cf);
    }
    State* s = stats(c) + ns1;
    set_successor(s, succ);
    s->symbol = found_state_->symbol;
    s->freq = static_cast<std::uint8_t>(cf);
    c->num_stats = static_cast<std::uint16_t>(ns1 + 1);
  }
  // f_successor names a context on every path here: an existing one, a newly built one, or
  // min_context_.
  max_context_ = min_context_ = ctx(f_successor);
}

void Ppmd7Model::rescale() {
  State* st = stats(min_context_);
  const unsigned num_stats = min_context_->num_stats;
  auto [esc_freq, sum_freq, dropped] = halve_frequencies(num_stats);
  // If one symbol is left, its frequency halves, rounding up, once per halving of esc_freq down to
  // 1: esc 8 takes freq 20 to 10, 5, 3. The list's units then go free, two symbols per unit.
  if (dropped != 0) {
    min_context_->num_stats = static_cast<std::uint16_t>(num_stats - dropped);
    if (min_context_->num_stats == 1) {
      State tmp = *st;
      do {
        tmp.freq = static_cast<std::uint8_t>(tmp.freq - (tmp.freq >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      insert_node(st, u2i((num_stats + 1) >> 1));
      *(found_state_ = one_state(min_context_)) = tmp;
      return;
    }
    // Going from 5 to 3 symbols shrinks 3 units to 2; going from 4 to 3 keeps 2 units and moves
    // nothing.
    unsigned n0 = (num_stats + 1) >> 1;
    unsigned n1 = (min_context_->num_stats + 1u) >> 1;
    if (n0 != n1) min_context_->stats = ref(shrink_units(st, n0, n1));
  }
  // The new total is the kept sum plus half of esc_freq, rounded up.
  min_context_->summ_freq = static_cast<std::uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
  found_state_ = stats(min_context_);
}

void Ppmd7Model::next_context() {
  Context* c = ctx(successor(found_state_));
  // A successor above text_ is a built context that the model enters directly at full order.
  // Otherwise update_model adds the symbol and finds or builds the next context.
  if (order_fall_ == 0 && reinterpret_cast<std::uint8_t*>(c) > text_)
    min_context_ = max_context_ = c;
  else
    update_model();
}

void Ppmd7Model::update1_0() {
  // A success is a symbol holding over half its context: freq 30 counts in summ_freq 50, while
  // freq 25 does not.
  prev_success_ = 2u * found_state_->freq > min_context_->summ_freq;
  run_length_ += static_cast<std::int32_t>(prev_success_);
  min_context_->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) rescale();
  next_context();
}

void Ppmd7Model::update_bin() {
  // The lone state's frequency rises by one until it reaches 128.
  found_state_->freq = static_cast<std::uint8_t>(found_state_->freq + (found_state_->freq < 128 ? 1 : 0));
  prev_success_ = 1;
  ++run_length_;
  next_context();
}

void Ppmd7Model::update2() {
  State* s = found_state_;
  s->freq += 4;
  min_context_->summ_freq += 4;
  if (s->freq > kMaxFreq) rescale();
  // After a symbol found past an escape, run_length_ resets and update_model always runs.
  run_length_ = init_rl_;
  update_model();
}

Ppmd7Model::See* Ppmd7Model::make_esc_freq(unsigned num_masked, std::uint32_t* esc_freq) {
  unsigned ns = min_context_->num_stats;
  // A context of all 256 symbols uses the fixed estimator with weight 1.
  if (ns == 256) {
    *esc_freq = 1;
    return &dummy_see_;
  }
  unsigned non_masked = ns - num_masked;
  // Row follows the unmasked count. The column adds 1 when the unmasked count is below the
  // suffix's extra symbols, 2 for a total under 11 per symbol, 4 when more symbols are masked than
  // not, plus the last symbol's high-bit flag.
  See* see = &see_[ns2indx_[non_masked - 1]][0] +
             (non_masked < static_cast<unsigned>(suffix(min_context_)->num_stats) - ns) +
             2 * static_cast<unsigned>(min_context_->summ_freq < 11 * ns) + 4 * static_cast<unsigned>(num_masked > non_masked) +
             hi_bits_flag_;
  *esc_freq = see->take_estimate();
  return see;
}

std::uint16_t* Ppmd7Model::bin_summ() {
  State* s = one_state(min_context_);
  // Sets hi_bits_flag_ from the last found symbol; make_esc_freq reuses it.
  hi_bits_flag_ = hb2flag_[found_state_->symbol];
  unsigned row = std::min<unsigned>(s->freq - 1u, 127);
  // run_length_'s sign bit shifted down by 26 lands on 0x20, so negative runs use the upper half
  // of the columns.
  unsigned col = prev_success_ + ns2bs_indx_[suffix(min_context_)->num_stats - 1u] + hi_bits_flag_ +
                 2u * hb2flag_[s->symbol] + ((static_cast<std::uint32_t>(run_length_) >> 26) & 0x20);
  return &bin_summ_[row][col];
}

template <typename Range>
int Ppmd7Model::decode_symbol(Range& rc) {
  // 0xFF marks a symbol still possible, 0 one already ruled out by a higher context.
  std::array<std::uint8_t, 256> mask;
  if (min_context_->num_stats != 1) {
    const int symbol = decode_in_list(rc, min_context_->num_stats);
    if (symbol != kEscape) return symbol;
    // An escape from a list masks all of its symbols before climbing.
    hi_bits_flag_ = hb2flag_[found_state_->symbol];
    mask.fill(0xFF);
    State* s = stats(min_context_);
    for (unsigned i = 0; i < min_context_->num_stats; ++i) mask[s[i].symbol] = 0;
  } else {
    std::uint16_t* prob = bin_summ();
    // Bit 0 means the lone symbol follows.
    if (rc.decode_bit(*prob, kBinScale) == 0) {
      bin_found(prob);
      found_state_ = one_state(min_context_);
      std::uint8_t symbol = found_state_->symbol;
      update_bin();
      return symbol;
    }
    bin_escaped(prob);
    mask.fill(0xFF);
    mask[one_state(min_context_)->symbol] = 0;
    prev_success_ = 0;
  }
  // Each round climbs to the first suffix with more symbols than are masked, decodes among its
  // unmasked ones, and on an escape masks those too.
  for (;;) {
    std::array<State*, 256> ps;
    unsigned num_masked = min_context_->num_stats;
    do {
      ++order_fall_;
      // An escape from the root is the end mark.
      if (min_context_->suffix == 0) return -1;
      min_context_ = suffix(min_context_);
    } while (min_context_->num_stats == num_masked);
    // A suffix never holds fewer symbols than its child; damage cannot change that,
    // as the model only ever sees symbols it produced itself.
    if (min_context_->num_stats < num_masked) return -2;
    std::uint32_t hi_cnt = 0;
    State* s = stats(min_context_);
    unsigned i = 0;
    unsigned num = min_context_->num_stats - num_masked;
    // Every state is written to ps, but i advances only for unmasked ones, and 0u - k zeroes the
    // frequency of masked ones; collection stops after num unmasked states.
    do {
      unsigned k = mask[s->symbol] & 1u;
      hi_cnt += s->freq & (0u - k);
      ps[i] = s++;
      i += k;
    } while (i != num);

    std::uint32_t esc_freq;
    See* see = make_esc_freq(num_masked, &esc_freq);
    const int symbol = decode_unmasked(rc, ps.data(), hi_cnt, see, esc_freq);
    if (symbol != kEscape) return symbol;
    do mask[ps[--i]->symbol] = 0;
    while (i != 0);
  }
}

// One instantiation for each format's range coder.
template int Ppmd7Model::decode_symbol<Ppmd7zRange>(Ppmd7zRange&);
template int Ppmd7Model::decode_symbol<PpmdRarRange>(PpmdRarRange&);

}  // namespace qlb::codecs::detail
