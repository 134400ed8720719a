// The PPMd variant I (revision 1) context model with its range decoder, as the ZIP
// PPMd method uses it. Everything lives in one block of the size the stream's header
// names: contexts and symbol lists are carved from it in 12-byte units by a
// sub-allocator, and the bytes seen so far grow from its bottom as the "text" that
// not-yet-built contexts point into. When the block is full, the model is either
// restarted or cut back, as the header's restoration method says. The encoder makes
// the same decisions in the same order, so every step here has to match it exactly,
// the allocator's included.
#pragma once

#include <array>
#include <cstdint>

#include "input_stage.hpp"
#include "ppmd_model_base.hpp"
#include "ppmd_range.hpp"

namespace qlb::codecs::detail {

// Variant I counts a context's symbols minus one, so that 256 fits in a byte, and
// keeps beside the count the flags its escape estimators are chosen by.
struct Ppmd8Context {
  std::uint8_t num_stats;  // symbols - 1
  std::uint8_t flags;
  std::uint16_t summ_freq;
  std::uint32_t stats;
  std::uint32_t suffix;
};

class Ppmd8Model : private PpmdModelBase<Ppmd8Model, Ppmd8Context> {
 public:
  static constexpr unsigned kMinOrder = 2;
  static constexpr unsigned kMaxOrder = 16;
  enum Restore : unsigned { kRestart = 0, kCutOff = 1 };

  Ppmd8Model();
  // Reserves the model's block; false when the memory cannot be had.
  bool allocate(std::uint32_t size);
  void init(unsigned max_order, unsigned restore_method);

  // Reads the range decoder's first four bytes; false when they cannot start a stream.
  bool start_range(InputStage& in);
  // The next byte, -1 for the end mark, -2 for data no encoder writes.
  int decode_symbol();

 private:
  friend class PpmdModelBase<Ppmd8Model, Ppmd8Context>;
  using Context = Ppmd8Context;
  // num_stats of a context that holds one symbol, kept in the context itself.
  static constexpr unsigned kOneSymbol = 0;

  // A free block, marked as such in its first word so that gluing and cutting back
  // can tell it from a context or a symbol list.
  struct Node {
    std::uint32_t stamp;
    std::uint32_t next;
    std::uint32_t nu;
  };
  static_assert(sizeof(Node) == kUnitSize);
  static constexpr std::uint32_t kEmptyNode = 0xFFFFFFFF;

  Node* node(std::uint32_t r) const { return reinterpret_cast<Node*>(base_ + r); }

  // Sub-allocator.
  void insert_node(void* p, unsigned indx);
  void* remove_node(unsigned indx);
  void glue_free_blocks();
  void free_units(void* p, unsigned nu) { insert_node(p, u2i(nu)); }
  void special_free_unit(void* p);
  void* move_units_up(void* old_ptr, unsigned nu);
  void expand_text_area();
  std::uint32_t used_memory() const;

  // Model.
  void restart_model();
  void refresh(Context* c, unsigned old_nu, unsigned scale);
  std::uint32_t cut_off(Context* c, unsigned order);
  void restore_model(Context* c1);
  Context* create_successors(bool skip, State* s1, Context* c);
  Context* reduce_order(State* s1, Context* c);
  void update_model();
  void rescale();
  void next_context();
  void update1_0();
  void update2();
  void update_bin();
  See* make_esc_freq(unsigned num_masked, std::uint32_t* esc_freq);

  std::array<std::uint32_t, kNumIndexes> stamps_{};
  std::array<std::uint8_t, 260> ns2indx_{};
  unsigned restore_method_ = 0;
  std::array<std::array<std::uint16_t, 64>, 25> bin_summ_{};
  std::array<std::array<See, 32>, 24> see_{};

  std::array<std::uint32_t, 256> mask_{};
  std::uint32_t mask_mark_ = 0;

  PpmdRarRange range_;
};

}  // namespace qlb::codecs::detail
