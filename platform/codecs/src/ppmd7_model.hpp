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

#include "ppmd_model_base.hpp"
#include "ppmd_range.hpp"

namespace qlb::codecs::detail {

// Variant H counts a context's symbols as they are, up to 256.
struct Ppmd7Context {
  std::uint16_t num_stats;
  std::uint16_t summ_freq;
  std::uint32_t stats;
  std::uint32_t suffix;
};

class Ppmd7Model : private PpmdModelBase<Ppmd7Model, Ppmd7Context> {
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
  friend class PpmdModelBase<Ppmd7Model, Ppmd7Context>;
  using Context = Ppmd7Context;
  // num_stats of a context that holds one symbol, kept in the context itself.
  static constexpr unsigned kOneSymbol = 1;

  // A free block while the allocator glues neighbours together; its first half-word
  // is zero, which no context (num_stats) or symbol list (freq) ever has there.
  struct Node {
    std::uint16_t stamp;
    std::uint16_t nu;
    std::uint32_t next;
    std::uint32_t prev;
  };
  static_assert(sizeof(Node) == kUnitSize);

  Node* node(std::uint32_t r) const { return reinterpret_cast<Node*>(base_ + r); }

  // Sub-allocator: a free block keeps only its list link, in its first four bytes.
  void insert_node(void* p, unsigned indx);
  void* remove_node(unsigned indx);
  void glue_free_blocks();

  // Model.
  void restart_model();
  Context* create_successors(bool skip);
  void update_model();
  void rescale();
  void next_context();
  void update1_0();
  void update2();
  void update_bin();
  See* make_esc_freq(unsigned num_masked, std::uint32_t* esc_freq);
  std::uint16_t* bin_summ();

  std::array<std::uint8_t, 256> ns2indx_{};
  std::array<std::uint8_t, 256> hb2flag_{};
  unsigned hi_bits_flag_ = 0;
  std::array<std::array<std::uint16_t, 64>, 128> bin_summ_{};
  std::array<std::array<See, 16>, 25> see_{};
};

}  // namespace qlb::codecs::detail
