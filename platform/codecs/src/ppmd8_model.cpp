#include "ppmd8_model.hpp"

#include <cstring>
#include <new>

namespace qlb::codecs::detail {

using ppmd::kBinScale;
using ppmd::kInitBinEsc;
using ppmd::kPeriodBits;

Ppmd8Model::Ppmd8Model() {
  unsigned i = 0;
  // Count-to-row table of 260 entries: 0 to 4 map to themselves, then rows widen by one, so 5
  // gives 5, 6 and 7 give 6, and 8 to 10 give 7.
  for (; i < 5; ++i) ns2indx_[i] = static_cast<std::uint8_t>(i);
  for (unsigned m = i, k = 1; i < 260; ++i) {
    ns2indx_[i] = static_cast<std::uint8_t>(m);
    if (--k == 0) k = (++m) - 4;
  }
}

bool Ppmd8Model::allocate(std::uint32_t size) {
  // Unlike variant H, there is no spare unit and no reuse of a block of the same size.
  align_offset_ = 4 - (size & 3);
  // Left uninitialised: the model writes every byte before it reads it, and a large
  // block then costs only the pages the data really reaches.
  block_.reset(new (std::nothrow) std::uint8_t[std::size_t{align_offset_} + size]);
  if (!block_) return false;
  base_ = block_.get();
  size_ = size;
  return true;
}

// ---- sub-allocator ----

void Ppmd8Model::insert_node(void* p, unsigned indx) {
  auto* n = static_cast<Node*>(p);
  // Free nodes carry kEmptyNode and their unit count for the glue and text walks; stamps_ counts
  // each list's nodes for used_memory.
  n->stamp = kEmptyNode;
  n->next = free_list_[indx];
  n->nu = i2u(indx);
  free_list_[indx] = ref(p);
  ++stamps_[indx];
}

void* Ppmd8Model::remove_node(unsigned indx) {
  // List indx must not be empty.
  Node* n = node(free_list_[indx]);
  free_list_[indx] = n->next;
  --stamps_[indx];
  return n;
}

void Ppmd8Model::glue_free_blocks() {
  std::uint32_t head = 0;
  // All lists are chained into one list at head; prev points at the link to fill next, which keeps
  // the order.
  std::uint32_t* prev = &head;
  glue_count_ = 1u << 13;
  stamps_.fill(0);
  // The order-0 context always sits in the top unit, so only the gap between the
  // two allocation fronts needs a guard to stop the merging walk.
  if (lo_unit_ != hi_unit_) reinterpret_cast<Node*>(lo_unit_)->stamp = 0;
  // stamps_ is zeroed at once because the whole chain is reinserted below.
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    std::uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Node* n = node(next);
      // A node with nu 0 was swallowed by an earlier neighbour and is dropped.
      if (n->nu != 0) {
        *prev = next;
        prev = &n->next;
        for (;;) {
          // Swallows each directly following free block and zeroes its count, so its own turn
          // skips it.
          Node* n2 = n + n->nu;
          if (n2->stamp != kEmptyNode) break;
          n->nu += n2->nu;
          n2->nu = 0;
        }
      }
      next = n->next;
    }
  }
  *prev = 0;
  // Each merged block returns to the lists through insert_units; next is read first.
  while (head != 0) {
    Node* n = node(head);
    head = n->next;
    if (n->nu != 0) insert_units(n, n->nu);
  }
}

void Ppmd8Model::special_free_unit(void* p) {
  // A unit lying right at units_start_ joins the text area instead of a free list.
  if (static_cast<std::uint8_t*>(p) != units_start_)
    insert_node(p, 0);
  else
    units_start_ += kUnitSize;
}

void* Ppmd8Model::move_units_up(void* old_ptr, unsigned nu) {
  unsigned indx = u2i(nu);
  // The block moves only when it lies within 16 KiB above units_start_ and list indx has a head at
  // or above it. An empty list has head 0, so nothing moves.
  if (static_cast<std::uint8_t*>(old_ptr) > units_start_ + (1u << 14) || ref(old_ptr) > free_list_[indx])
    return old_ptr;
  void* p = remove_node(indx);
  // After the copy, the old place is freed, or given to the text if it starts the units area.
  std::memcpy(p, old_ptr, nu * kUnitSize);
  if (static_cast<std::uint8_t*>(old_ptr) != units_start_)
    insert_node(old_ptr, indx);
  else
    units_start_ += i2u(indx) * kUnitSize;
  return p;
}

// Free units right above the text become text again; they leave their free lists.
void Ppmd8Model::expand_text_area() {
  std::array<std::uint32_t, kNumIndexes> count{};
  // A zero stamp at lo_unit_ stops the walk at the allocation gap.
  if (lo_unit_ != hi_unit_) reinterpret_cast<Node*>(lo_unit_)->stamp = 0;
  Node* n = reinterpret_cast<Node*>(units_start_);
  // Consecutive free blocks from units_start_ lose their stamp and are counted per list, and
  // units_start_ moves past them.
  for (; n->stamp == kEmptyNode; n += n->nu) {
    n->stamp = 0;
    ++count[u2i(n->nu)];
  }
  units_start_ = reinterpret_cast<std::uint8_t*>(n);
  // Unlinks exactly the counted number of stamp-0 nodes from each list.
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    std::uint32_t* link = &free_list_[i];
    while (count[i] != 0) {
      Node* cur = node(*link);
      if (cur->stamp == 0) {
        *link = cur->next;
        --stamps_[i];
        --count[i];
      } else {
        link = &cur->next;
      }
    }
  }
}

std::uint32_t Ppmd8Model::used_memory() const {
  std::uint32_t units = 0;
  // The result is the block minus the allocation gap, the room above text_, and the free-list
  // units; for example, 4 free nodes of 2 units remove 96 bytes.
  for (unsigned i = 0; i < kNumIndexes; ++i) units += stamps_[i] * i2u(i);
  return size_ - static_cast<std::uint32_t>(hi_unit_ - lo_unit_) - static_cast<std::uint32_t>(units_start_ - text_) -
         units * kUnitSize;
}

// ---- model ----

void Ppmd8Model::init(unsigned max_order, unsigned restore_method) {
  max_order_ = max_order;
  // restore_method_ decides between restarting and pruning in restore_model.
  restore_method_ = restore_method;
  restart_model();
  init_dummy_see();
}

void Ppmd8Model::restart_model() {
  stamps_.fill(0);
  restart_root(255);
  // Root flags start at 0.
  min_context_->flags = 0;
  // Each row of the binary table and of the escape estimators serves a band of
  // frequencies (or symbol counts); it starts from the band's upper end.
  for (unsigned row = 0, freq = 0; row < 25; ++row) {
    while (ns2indx_[freq] == row) ++freq;
    for (unsigned k = 0; k < 8; ++k) {
      auto val = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (freq + 1));
      for (unsigned m = 0; m < 64; m += 8) bin_summ_[row][k + m] = val;
    }
  }
  for (unsigned row = 0, n = 0; row < 24; ++row) {
    while (ns2indx_[n + 3] == row + 3) ++n;
    for (unsigned k = 0; k < 32; ++k) {
      See& s = see_[row][k];
      s.shift = kPeriodBits - 4;
      s.summ = static_cast<std::uint16_t>((2 * n + 5) << s.shift);
      s.count = 7;
    }
  }
}

void Ppmd8Model::refresh(Context* c, unsigned old_nu, unsigned scale) {
  // num_stats holds the symbol count less one, so the list has i + 1 states in (i + 2) / 2 units.
  unsigned i = c->num_stats;
  auto* s = static_cast<State*>(shrink_units(stats(c), old_nu, (i + 2) >> 1));
  c->stats = ref(s);
  // Flag 0x10 is kept, 0x04 is kept only when scaling, and 0x08 is rebuilt from the symbols.
  unsigned flags = (c->flags & (0x10 + 0x04 * scale)) + 0x08 * (s->symbol >= 0x40);
  unsigned esc_freq = c->summ_freq - s->freq;
  // Frequencies scale with rounding up: scale 1 turns 7 into 4, and scale 0 leaves them unchanged.
  s->freq = static_cast<std::uint8_t>((s->freq + scale) >> scale);
  unsigned sum_freq = s->freq;
  do {
    ++s;
    esc_freq -= s->freq;
    s->freq = static_cast<std::uint8_t>((s->freq + scale) >> scale);
    sum_freq += s->freq;
    flags |= 0x08 * (s->symbol >= 0x40);
  } while (--i);
  // The escape weight is the old total's part beyond the symbols, scaled the same way.
  c->summ_freq = static_cast<std::uint16_t>(sum_freq + ((esc_freq + scale) >> scale));
  c->flags = static_cast<std::uint8_t>(flags);
}

std::uint32_t Ppmd8Model::cut_off(Context* c, unsigned order) {
  // A lone-state context survives only if its successor is a context above the text. After that
  // successor is pruned, the context stays if the result is non-zero or the order is at most 9;
  // otherwise it is freed.
  if (c->num_stats == 0) {
    State* s = one_state(c);
    if (ptr(successor(s)) >= units_start_) {
      if (order < max_order_)
        set_successor(s, cut_off(ctx(successor(s)), order + 1));
      else
        set_successor(s, 0);
      if (successor(s) != 0 || order <= 9) return ref(c);
    }
    special_free_unit(c);
    return 0;
  }
  unsigned tmp = (c->num_stats + 2u) >> 1;
  c->stats = ref(move_units_up(stats(c), tmp));
  int i = c->num_stats;
  // Walks states from last to first. A state pointing into the text loses its successor and is
  // swapped to position i, which then drops, so kept states gather at the front.
  for (State* s = stats(c) + i; s >= stats(c); --s) {
    if (ptr(successor(s)) < units_start_) {
      State* s2 = stats(c) + (i--);
      set_successor(s, 0);
      swap_states(s, s2);
    } else if (order < max_order_) {
      set_successor(s, cut_off(ctx(successor(s)), order + 1));
    } else {
      set_successor(s, 0);
    }
  }
  // The root keeps its whole list. Elsewhere i is the new count less one, and -1 means none are
  // left.
  if (i != c->num_stats && order != 0) {
    c->num_stats = static_cast<std::uint8_t>(i);
    State* s = stats(c);
    if (i < 0) {
      free_units(s, tmp);
      special_free_unit(c);
      return 0;
    }
    if (i == 0) {
      c->flags = static_cast<std::uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
      *one_state(c) = *s;
      free_units(s, tmp);
      // The lone frequency becomes (freq + 11) / 8, so 30 gives 5.
      one_state(c)->freq = static_cast<std::uint8_t>((one_state(c)->freq + 11u) >> 3);
    } else {
      // Halves the frequencies when the total exceeds 16 per remaining extra symbol.
      refresh(c, tmp, c->summ_freq > 16 * i);
    }
  }
  return ref(c);
}

void Ppmd8Model::restore_model(Context* c1) {
  // The text restarts at the bottom; pruning below cuts successors that pointed into it.
  text_ = base_ + align_offset_;
  Context* c = max_context_;
  // Take back the symbol that was being added to the contexts above c1.
  for (; c != c1; c = suffix(c)) {
    if (--c->num_stats == 0) {
      State* s = stats(c);
      c->flags = static_cast<std::uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
      *one_state(c) = *s;
      special_free_unit(s);
      one_state(c)->freq = static_cast<std::uint8_t>((one_state(c)->freq + 11u) >> 3);
    } else {
      refresh(c, (c->num_stats + 3u) >> 1, 0);
    }
  }
  // Below c1 down to min_context_, lone frequencies halve. List totals gain 4, and a list is
  // halved once its total passes 128 + 4 per symbol.
  for (; c != min_context_; c = suffix(c)) {
    if (c->num_stats == 0) {
      one_state(c)->freq = static_cast<std::uint8_t>(one_state(c)->freq - (one_state(c)->freq >> 1));
    } else if ((c->summ_freq += 4) > 128 + 4 * c->num_stats) {
      refresh(c, (c->num_stats + 2u) >> 1, 1);
    }
  }
  // Restarts if the method asks or less than half the block is used. Otherwise prunes from the
  // root, each pass returning freed units above the text, until use is at most three quarters.
  if (restore_method_ == kRestart || used_memory() < (size_ >> 1)) {
    restart_model();
  } else {
    while (max_context_->suffix != 0) max_context_ = suffix(max_context_);
    do {
      cut_off(max_context_, 0);
      expand_text_area();
    } while (used_memory() > 3 * (size_ >> 2));
    glue_count_ = 0;
    order_fall_ = max_order_;
  }
}

Ppmd8Model::Context* Ppmd8Model::create_successors(bool skip, State* s1, Context* c) {
  // Same walk as variant H, with two differences. s1, when given, is the state already found in
  // the first suffix. Each visited state's frequency also rises: a list entry by 1 below kMaxFreq
  // - 9, a lone state by 1 under 24 when its suffix is also a lone-state context.
  std::uint32_t up_branch = successor(found_state_);
  std::array<State*, kMaxOrder + 1> ps;
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;
  while (c->suffix != 0) {
    State* s;
    c = suffix(c);
    if (s1 != nullptr) {
      s = s1;
      s1 = nullptr;
    } else if (c->num_stats != 0) {
      for (s = stats(c); s->symbol != found_state_->symbol; ++s) {
      }
      if (s->freq < kMaxFreq - 9) {
        ++s->freq;
        ++c->summ_freq;
      }
    } else {
      s = one_state(c);
      s->freq = static_cast<std::uint8_t>(s->freq + ((suffix(c)->num_stats == 0) & (s->freq < 24)));
    }
    std::uint32_t succ = successor(s);
    if (succ != up_branch) {
      c = ctx(succ);
      if (num_ps == 0) return c;
      break;
    }
    ps[num_ps++] = s;
  }
  State up;
  up.symbol = *ptr(up_branch);
  set_successor(&up, up_branch + 1);
  // 0x10 comes from the found symbol and 0x08 from the new contexts' symbol.
  auto flags = static_cast<std::uint8_t>(0x10 * (found_state_->symbol >= 0x40) + 0x08 * (up.symbol >= 0x40));
  if (c->num_stats == 0) {
    up.freq = one_state(c)->freq;
  } else {
    State* s;
    for (s = stats(c); s->symbol != up.symbol; ++s) {
    }
    // Example: cf 20 and s0 16 give 2cf > s0, so the result is 1 + (20 + 32 - 3) / 16 = 4.
    std::uint32_t cf = s->freq - 1u;
    std::uint32_t s0 = c->summ_freq - c->num_stats - cf;
    up.freq = static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
  }
  do {
    Context* c1 = alloc_context();
    if (c1 == nullptr) return nullptr;
    c1->num_stats = 0;
    c1->flags = flags;
    *one_state(c1) = up;
    c1->suffix = ref(c);
    set_successor(ps[--num_ps], ref(c1));
    c = c1;
  } while (num_ps != 0);
  return c;
}

Ppmd8Model::Context* Ppmd8Model::reduce_order(State* s1, Context* c) {
  // Used when the found state has no successor. It and each suffix state without one are pointed
  // at the text position, raising order_fall_ per level, until a state with a successor is
  // reached.
  State* s = nullptr;
  Context* c1 = c;
  std::uint32_t up_branch = ref(text_);
  set_successor(found_state_, up_branch);
  ++order_fall_;
  for (;;) {
    if (s1 != nullptr) {
      c = suffix(c);
      s = s1;
      s1 = nullptr;
    } else {
      if (c->suffix == 0) return c;
      c = suffix(c);
      if (c->num_stats != 0) {
        for (s = stats(c); s->symbol != found_state_->symbol; ++s) {
        }
        if (s->freq < kMaxFreq - 9) {
          s->freq += 2;
          c->summ_freq += 2;
        }
      } else {
        s = one_state(c);
        s->freq = static_cast<std::uint8_t>(s->freq + (s->freq < 32));
      }
    }
    if (successor(s) != 0) break;
    set_successor(s, up_branch);
    ++order_fall_;
  }
  // A successor at or before that position is still text, so contexts are built for it; failure
  // leaves 0, which yields nullptr below.
  if (successor(s) <= up_branch) {
    State* saved = found_state_;
    found_state_ = s;
    Context* made = create_successors(false, nullptr, c);
    set_successor(s, made == nullptr ? 0 : ref(made));
    found_state_ = saved;
  }
  // With one level fallen from max_context_, the found state links straight to the result and the
  // byte is taken back off the text.
  if (order_fall_ == 1 && c1 == max_context_) {
    set_successor(found_state_, successor(s));
    --text_;
  }
  if (successor(s) == 0) return nullptr;
  return ctx(successor(s));
}

void Ppmd8Model::update_model() {
  std::uint32_t f_successor = successor(found_state_);
  unsigned f_freq = found_state_->freq;
  std::uint8_t f_symbol = found_state_->symbol;
  State* s = raise_in_suffix();

  Context* c = max_context_;
  // At full order with a known successor, only the chain up to it is built; on failure the
  // successor is cleared and the model is restored.
  if (order_fall_ == 0 && f_successor != 0) {
    Context* cs = create_successors(true, s, min_context_);
    if (cs == nullptr) {
      set_successor(found_state_, 0);
      restore_model(c);
    } else {
      set_successor(found_state_, ref(cs));
      max_context_ = cs;
    }
    return;
  }

  *text_++ = f_symbol;
  // Text reaching units_start_ means there is no room, so the model is restored.
  std::uint32_t succ = ref(text_);
  if (text_ >= units_start_) {
    restore_model(c);
    return;
  }

  // Without a successor, reduce_order links the chain to the text. A successor below units_start_
  // is a text position whose contexts are built now.
  if (f_successor == 0) {
    Context* cs = reduce_order(s, min_context_);
    if (cs == nullptr) {
      restore_model(c);
      return;
    }
    f_successor = ref(cs);
  } else if (ptr(f_successor) < units_start_) {
    Context* cs = create_successors(false, s, min_context_);
    if (cs == nullptr) {
      restore_model(c);
      return;
    }
    f_successor = ref(cs);
  }

  if (--order_fall_ == 0) {
    succ = f_successor;
    text_ -= (max_context_ != min_context_);
  }

  unsigned ns = min_context_->num_stats;
  std::uint32_t s0 = min_context_->summ_freq - ns - f_freq;
  auto flag = static_cast<std::uint8_t>(0x08 * (f_symbol >= 0x40));

  // Adds the symbol to each context above min_context_. Both list helpers get the current symbol
  // count, which num_stats stores less one.
  for (; c != min_context_; c = suffix(c)) {
    unsigned ns1 = c->num_stats;
    if (ns1 != 0) {
      if (!grow_list(c, ns1 + 1)) {
        restore_model(c);
        return;
      }
      // summ_freq gains 1 when 3 * ns1 + 1 < ns, e.g. ns1 2 against ns 10.
      c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + (3 * ns1 + 1 < ns));
    } else if (!list_from_one(c, ns + 1)) {
      restore_model(c);
      return;
    }
    // Example: f_freq 3, summ_freq 14 and s0 40 give cf 120 and sf 54. Since 120 < 324, cf = 1 + 1
    // + 0 = 2 and summ_freq gains 4.
    std::uint32_t cf = 2 * f_freq * (c->summ_freq + 6u);
    std::uint32_t sf = s0 + c->summ_freq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + 4);
    } else {
      cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
      c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + cf);
    }
    // The new state goes after the ns1 + 1 existing ones.
    State* s2 = stats(c) + ns1 + 1;
    set_successor(s2, succ);
    s2->symbol = f_symbol;
    s2->freq = static_cast<std::uint8_t>(cf);
    c->flags |= flag;
    c->num_stats = static_cast<std::uint8_t>(ns1 + 1);
  }
  max_context_ = min_context_ = ctx(f_successor);
}

void Ppmd8Model::rescale() {
  State* first = stats(min_context_);
  const unsigned num_stats = min_context_->num_stats;
  // halve_frequencies gets the symbol count, which is num_stats + 1.
  auto [esc_freq, sum_freq, dropped] = halve_frequencies(num_stats + 1);
  if (dropped != 0) {
    min_context_->num_stats = static_cast<std::uint8_t>(num_stats - dropped);
    if (min_context_->num_stats == 0) {
      State tmp = *first;
      // The lone frequency becomes 2 * freq / esc_freq rounded up and capped at kMaxFreq / 3; 10
      // with esc 3 gives 7.
      tmp.freq = static_cast<std::uint8_t>((2 * tmp.freq + esc_freq - 1) / esc_freq);
      if (tmp.freq > kMaxFreq / 3) tmp.freq = kMaxFreq / 3;
      // Frees the list's (num_stats + 2) / 2 units, e.g. 3 units for 5 symbols.
      insert_node(first, u2i((num_stats + 2) >> 1));
      min_context_->flags = static_cast<std::uint8_t>((min_context_->flags & 0x10) + 0x08 * (tmp.symbol >= 0x40));
      found_state_ = one_state(min_context_);
      *found_state_ = tmp;
      return;
    }
    unsigned n0 = (num_stats + 2) >> 1;
    unsigned n1 = (min_context_->num_stats + 2u) >> 1;
    if (n0 != n1) min_context_->stats = ref(shrink_units(first, n0, n1));
    // The flag of symbols from 0x40 up is worked out again for the symbols left.
    min_context_->flags &= static_cast<std::uint8_t>(~0x08);
    State* s = stats(min_context_);
    min_context_->flags |= static_cast<std::uint8_t>(0x08 * (s->symbol >= 0x40));
    unsigned i = min_context_->num_stats;
    do {
      ++s;
      min_context_->flags |= static_cast<std::uint8_t>(0x08 * (s->symbol >= 0x40));
    } while (--i);
  }
  min_context_->summ_freq = static_cast<std::uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
  // 0x04 records the rescale; refresh keeps it only when it scales.
  min_context_->flags |= 0x04;
  found_state_ = stats(min_context_);
}

void Ppmd8Model::next_context() {
  Context* c = ctx(successor(found_state_));
  // A successor in the units area is a context entered directly. Otherwise update_model runs and
  // both pointers end on max_context_.
  if (order_fall_ == 0 && reinterpret_cast<std::uint8_t*>(c) >= units_start_) {
    min_context_ = max_context_ = c;
  } else {
    update_model();
    min_context_ = max_context_;
  }
}

void Ppmd8Model::update1_0() {
  // Success here needs at least half the total: freq 25 with summ_freq 50 counts.
  prev_success_ = (2u * found_state_->freq >= min_context_->summ_freq);
  run_length_ += static_cast<std::int32_t>(prev_success_);
  min_context_->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) rescale();
  next_context();
}

void Ppmd8Model::update_bin() {
  // The lone frequency rises by one until it reaches 196.
  found_state_->freq = static_cast<std::uint8_t>(found_state_->freq + (found_state_->freq < 196));
  prev_success_ = 1;
  ++run_length_;
  next_context();
}

void Ppmd8Model::update2() {
  min_context_->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) rescale();
  run_length_ = init_rl_;
  update_model();
  min_context_ = max_context_;
}

Ppmd8Model::See* Ppmd8Model::make_esc_freq(unsigned num_masked, std::uint32_t* esc_freq) {
  const Context* mc = min_context_;
  unsigned num_stats = mc->num_stats;
  // num_stats 0xFF means 256 symbols.
  if (num_stats == 0xFF) {
    *esc_freq = 1;
    return &dummy_see_;
  }
  // The row comes from the symbol count through ns2indx_, less 3. The column adds 1 for a total
  // above 11 per symbol, 2 when twice the count is below the suffix's num_stats plus num_masked,
  // and the context flags.
  See* see = &see_[ns2indx_[num_stats + 2] - 3u][0] + (mc->summ_freq > 11 * (num_stats + 1)) +
             2 * (2 * num_stats < suffix(mc)->num_stats + num_masked) + mc->flags;
  *esc_freq = see->take_estimate();
  return see;
}

bool Ppmd8Model::start_range(InputStage& in) {
  // Unlike RAR's streams, a ZIP stream never starts with a code of all ones.
  return range_.start(in) && range_.offset() < 0xFFFFFFFF;
}

int Ppmd8Model::decode_symbol() {
  // Symbols seen in the contexts escaped from carry this symbol's mark; a fresh mark
  // per escaping symbol spares clearing the table.
  if (++mask_mark_ == 0) {
    // On wrap the table is cleared so no stale entry can equal a new mark.
    mask_.fill(0);
    mask_mark_ = 1;
  }
  const std::uint32_t mark = mask_mark_;
  if (min_context_->num_stats != 0) {
    const int symbol = decode_in_list(range_, min_context_->num_stats + 1u);
    if (symbol != kEscape) return symbol;
    unsigned i = min_context_->num_stats + 1u;
    for (State* m = stats(min_context_); i > 0; --i, ++m) mask_[m->symbol] = mark;
  } else {
    State* s = one_state(min_context_);
    // Row from the lone frequency's band. The column sums the suffix size index, the last success,
    // the context flags, and 0x20 for a negative run length.
    std::uint16_t* prob =
        &bin_summ_[ns2indx_[s->freq - 1u]][ns2bs_indx_[suffix(min_context_)->num_stats] + prev_success_ +
                                            min_context_->flags + (run_length_ < 0 ? 0x20 : 0)];
    if (range_.decode_bit(*prob, kBinScale) == 0) {
      bin_found(prob);
      found_state_ = s;
      std::uint8_t symbol = s->symbol;
      update_bin();
      return symbol;
    }
    bin_escaped(prob);
    mask_[s->symbol] = mark;
    prev_success_ = 0;
  }
  for (;;) {
    std::array<State*, 256> ps;
    unsigned num_masked = min_context_->num_stats;
    do {
      ++order_fall_;
      // An escape from the root is the end mark.
      if (min_context_->suffix == 0) return -1;
      min_context_ = suffix(min_context_);
    } while (min_context_->num_stats == num_masked);
    std::uint32_t hi_cnt = 0;
    State* s = stats(min_context_);
    unsigned num = min_context_->num_stats - num_masked;
    unsigned n = 0;
    // Takes the first num unmarked states; finding fewer means the suffix lacks symbols it should
    // hold, reported as -2.
    for (unsigned left = min_context_->num_stats + 1u; left > 0 && n < num; --left, ++s) {
      if (mask_[s->symbol] == mark) continue;
      hi_cnt += s->freq;
      ps[n++] = s;
    }
    if (n != num) return -2;
    std::uint32_t esc_freq;
    See* see = make_esc_freq(num_masked, &esc_freq);
    const int symbol = decode_unmasked(range_, ps.data(), hi_cnt, see, esc_freq);
    if (symbol != kEscape) return symbol;
    // Marks the tried symbols before climbing again.
    for (unsigned k = 0; k < n; ++k) mask_[ps[k]->symbol] = mark;
  }
}

}  // namespace qlb::codecs::detail
