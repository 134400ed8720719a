// The PPMd variant H context model, shared by 7z (method 030401) and RAR 2.9's PPMd
// blocks. As with variant I, contexts and symbol lists are carved in 12-byte units
// from one block by a sub-allocator, and the bytes seen so far grow from its bottom
// as the "text" that not-yet-built contexts point into; when the block is full the
// model starts over (variant H has no cutting back). The encoder makes the same
// decisions in the same order, the allocator's included, so every step has to match.
//
// The two formats drive the model with different range coders, so decoding a symbol
// is a template over the coder; both coders read through an InputStage.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "input_stage.hpp"

namespace qlb::codecs::detail {

// The 7z coder: a leading zero byte, then a 32-bit code, two bytes per normalisation.
class Ppmd7zRange {
 public:
  bool start(InputStage& in);
  std::uint32_t threshold(std::uint32_t total) { return code_ / (range_ /= total); }
  void decode(std::uint32_t start, std::uint32_t size);
  unsigned decode_bit(std::uint32_t size0, std::uint32_t total);

 private:
  void normalize();
  std::uint32_t range_ = 0;
  std::uint32_t code_ = 0;
  InputStage* in_ = nullptr;
};

// RAR's carry-less coder, which keeps the low end of the interval as well.
class PpmdRarRange {
 public:
  bool start(InputStage& in);
  std::uint32_t threshold(std::uint32_t total) { return (code_ - low_) / (range_ /= total); }
  void decode(std::uint32_t start, std::uint32_t size);
  unsigned decode_bit(std::uint32_t size0, std::uint32_t total);

 private:
  std::uint32_t range_ = 0;
  std::uint32_t code_ = 0;
  std::uint32_t low_ = 0;
  InputStage* in_ = nullptr;
};

class Ppmd7Model {
 public:
  static constexpr unsigned kMinOrder = 2;
  static constexpr unsigned kMaxOrder = 64;
  static constexpr std::uint32_t kMinMemory = 1u << 11;
  static constexpr std::uint32_t kMaxMemory = 0xFFFFFFFFu - 12 * 3;

  Ppmd7Model();
  // Reserves the model's block; false when the memory cannot be had.
  bool allocate(std::uint32_t size);
  std::uint32_t size() const { return size_; }
  void init(unsigned max_order);

  // The next byte, -1 for the end mark, -2 for data no encoder writes.
  template <typename Range>
  int decode_symbol(Range& rc);

 private:
  struct State {
    std::uint8_t symbol;
    std::uint8_t freq;
    std::uint16_t successor_low;
    std::uint16_t successor_high;
  };
  struct Context {
    std::uint16_t num_stats;
    std::uint16_t summ_freq;
    std::uint32_t stats;
    std::uint32_t suffix;
  };
  // A free block while the allocator glues neighbours together; its first half-word
  // is zero, which no context (num_stats) or symbol list (freq) ever has there.
  struct Node {
    std::uint16_t stamp;
    std::uint16_t nu;
    std::uint32_t next;
    std::uint32_t prev;
  };
  struct See {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
  };
  static_assert(sizeof(State) == 6 && sizeof(Context) == 12 && sizeof(Node) == 12);

  static constexpr unsigned kUnitSize = 12;
  static constexpr unsigned kNumIndexes = 38;
  static constexpr unsigned kMaxFreq = 124;

  // References are offsets from the start of the block; 0 is "none".
  std::uint32_t ref(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - base_);
  }
  std::uint8_t* ptr(std::uint32_t r) const { return base_ + r; }
  Context* ctx(std::uint32_t r) const { return reinterpret_cast<Context*>(base_ + r); }
  State* stats(const Context* c) const { return reinterpret_cast<State*>(base_ + c->stats); }
  Context* suffix(const Context* c) const { return ctx(c->suffix); }
  Node* node(std::uint32_t r) const { return reinterpret_cast<Node*>(base_ + r); }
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

  // Sub-allocator.
  void insert_node(void* p, unsigned indx);
  void* remove_node(unsigned indx);
  void split_block(void* p, unsigned old_indx, unsigned new_indx);
  void glue_free_blocks();
  void* alloc_units_rare(unsigned indx);
  void* alloc_units(unsigned indx);
  void* shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu);

  // Model.
  void restart_model();
  Context* create_successors(bool skip);
  void update_model();
  void rescale();
  void next_context();
  void update1();
  void update1_0();
  void update2();
  void update_bin();
  See* make_esc_freq(unsigned num_masked, std::uint32_t* esc_freq);
  std::uint16_t* bin_summ();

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
  std::array<std::uint8_t, 256> ns2indx_{};
  std::array<std::uint8_t, 256> hb2flag_{};

  Context* min_context_ = nullptr;
  Context* max_context_ = nullptr;
  State* found_state_ = nullptr;
  unsigned order_fall_ = 0;
  unsigned init_esc_ = 0;
  unsigned prev_success_ = 0;
  unsigned max_order_ = 0;
  unsigned hi_bits_flag_ = 0;
  std::int32_t run_length_ = 0;
  std::int32_t init_rl_ = 0;
  std::array<std::array<std::uint16_t, 64>, 128> bin_summ_{};
  std::array<std::array<See, 16>, 25> see_{};
  See dummy_see_{};
};

}  // namespace qlb::codecs::detail
