/*
 * Decodes HA's hsc method, an order-4 context model with PPM-style escapes. For each byte it finds
 * the longest context matching the last bytes and decodes the byte there. An escape moves it to
 * shorter contexts with the symbols already tried excluded, and past order 0 it falls back to a
 * uniform choice among the bytes left and the end symbol. The 10000 contexts are parallel arrays,
 * found through a hash of their bytes and kept on a least-recently-used list. Each context's
 * symbols form a linked list of blocks, whose head shares the context's index and whose tail
 * blocks come from a free list. After each byte, update raises counts in every context visited,
 * and allocate recycles the least recently used contexts to create the longer orders that were
 * missing.
 */
#include "quillbark/codecs/ha_hsc.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "ha_arith.hpp"
#include "ha_output.hpp"

namespace qlb::codecs {
namespace {

constexpr std::size_t kMaxOrder = 4;
constexpr std::size_t kContexts = 10000;
// Block indices below kContexts are the contexts' own head blocks; the rest start on the free
// list.
constexpr std::size_t kBlocks = 32760;
constexpr std::size_t kHashSize = 16384;
constexpr std::uint16_t kHashMask = kHashSize - 1;
// A symbol whose count is below this is low; the low counts feed the escape weight.
constexpr std::uint16_t kLowFreq = 3;
constexpr std::uint16_t kMaxTotal = 8000;
constexpr std::uint8_t kRescaleInit = 4;
constexpr std::uint8_t kEscapeLimit = 32;
// When non_escapes_ reaches kNonEscapeThreshold, first_try doubles symbol counts against the
// escape. At kNonEscapeMax, with a total of at most kNonEscapeTotalLimit, it quadruples them.
constexpr std::uint8_t kNonEscapeThreshold = 5;
constexpr std::uint8_t kNonEscapeMax = 10;
constexpr std::uint16_t kNonEscapeTotalLimit = 4;
// Ends a hash chain, a block list or a context search.
constexpr std::uint16_t kNone = 0xFFFF;
constexpr std::uint16_t kEscape = 256;
// Marks an update_context_ entry whose context escaped, so update must append a block for the new
// byte; context indices fit in the low 15 bits.
constexpr std::uint16_t kNewSymbol = 0x8000;

using Window = std::array<std::uint8_t, 4>;  // the last bytes, newest first

class HscDecoder {
 public:
  HscDecoder(const ByteSource& source, const ByteSink& sink, std::uint64_t size)
      : coder_(source), output_(sink, size) {
    // Links contexts 0 to kContexts−1 into the LRU list in index order, with 0 at the front and
    // the last at the back.
    for (std::size_t i = 0; i < kContexts; ++i) {
      lru_next_[i] = static_cast<std::uint16_t>(i + 1);
      lru_prev_[i] = static_cast<std::uint16_t>(i - 1);
    }
    // Chains every block past the heads into the free list that starts at free_; the last block
    // keeps kNone.
    for (std::size_t i = kContexts; i + 1 < kBlocks; ++i) block_next_[i] = static_cast<std::uint16_t>(i + 1);
    // The hash's scatter table comes from the Park-Miller generator, seed 10.
    std::int64_t seed = 10;
    for (auto& entry : scatter_) {
      // Schrage's split of the multiply-by-16807 step modulo 2^31−1; the low 14 bits of each value
      // become a scatter entry.
      const std::int64_t q = seed / (2147483647 / 16807);
      const std::int64_t r = seed % (2147483647 / 16807);
      const std::int64_t product = 16807 * r - (2147483647 % 16807) * q;
      seed = product > 0 ? product : product + 2147483647;
      entry = static_cast<std::uint16_t>(static_cast<std::uint16_t>(seed) & kHashMask);
    }
    // A fresh order-0 context starts at half the limit and gets escape weight 2; higher orders
    // start one lower and get 1.
    initial_escape_[0] = kEscapeLimit >> 1;
    for (std::size_t i = 1; i <= kMaxOrder; ++i) initial_escape_[i] = (kEscapeLimit >> 1) - 1;
  }

  std::expected<void, std::string> run() {
    for (;;) {
      if (coder_.exhausted()) return std::unexpected(coder_.exhausted_text());
      std::uint16_t context = find_longest();
      // Orders above the one found have no context for these bytes and get one after decoding;
      // when none is found, every order from 0 does.
      const unsigned min_order = context == kNone ? 0 : length_[context] + 1u;
      unsigned max_order = max_order_ + 1u;
      std::uint16_t symbol = kEscape;
      for (;;) {
        if (context == kNone) {
          symbol = uniform();
          break;
        }
        // Only the first context visited has no exclusions. Each escape excludes that context's
        // symbols, so later contexts take the excluding path.
        symbol = excluded_stack_.empty() ? first_try(context) : with_exclusions(context);
        if (symbol != kEscape) {
          // Only the context that produced the byte moves to the front of the LRU list.
          promote(context);
          break;
        }
        context = find_next();
      }
      // Only uniform can leave kEscape here, and then it means its last choice, the end of data.
      if (symbol == kEscape) return output_.flush();
      const auto byte = static_cast<std::uint8_t>(symbol);
      if (!update(byte)) return std::unexpected(std::string("damaged data (the model cannot be updated)"));
      // Allocates from max_order_ down to min_order. With order 2 found and max_order_ 4, contexts
      // for orders 4 and 3 are made, each starting with this byte.
      while (max_order > min_order) {
        --max_order;
        if (!allocate(static_cast<std::uint8_t>(max_order), byte))
          return std::unexpected(std::string("damaged data (the model cannot be updated)"));
      }
      if (auto put = output_.put(byte); !put) return put;
      // window_ must still hold the earlier bytes while allocate copies them; it takes the new
      // byte only after.
      window_ = {byte, window_[0], window_[1], window_[2]};
    }
  }

 private:
  std::uint16_t hash_of(const Window& bytes, std::size_t length) const {
    std::uint16_t h = 0;
    // Folds up to four bytes, newest first, through the scatter table; length 0 gives bucket 0,
    // which order_hash_[0] also uses.
    for (std::size_t i = 0; i < length && i < 4; ++i) h = scatter_[static_cast<std::uint16_t>(bytes[i] + h) & kHashMask];
    return h;
  }

  void promote(std::uint16_t context) {
    if (context == lru_front_) return;
    // When context is at the back, the back simply moves to its predecessor.
    if (context == lru_back_) {
      lru_back_ = lru_prev_[context];
    } else {
      const std::uint16_t next = lru_next_[context];
      const std::uint16_t prev = lru_prev_[context];
      lru_prev_[next] = prev;
      lru_next_[prev] = next;
    }
    lru_prev_[lru_front_] = context;
    lru_next_[context] = lru_front_;
    lru_front_ = context;
  }

  std::uint16_t find_longest() {
    // The hashes for orders 1 to 4 and the update record are reset. The exclusion stack lets only
    // the bytes marked be cleared, not all 256.
    for (std::size_t order = 1; order <= kMaxOrder; ++order) order_hash_[order] = hash_of(window_, order);
    order_hash_[0] = 0;
    depth_ = 0;
    for (std::uint8_t c : excluded_stack_) excluded_[c] = false;
    excluded_stack_.clear();
    // One above the top order, so find_next begins at order 4.
    search_order_ = kMaxOrder + 1;
    return find_next();
  }

  std::uint16_t find_next() {
    // Searches downward from below the last order returned, so each order is tried at most once
    // per byte. A context matches only if its order and stored bytes agree, since different bytes
    // can share a bucket.
    for (std::size_t order = search_order_; order-- > 0;) {
      for (std::uint16_t c = hash_head_[order_hash_[order]]; c != kNone; c = hash_chain_[c]) {
        if (length_[c] != order) continue;
        bool same = true;
        for (std::size_t i = 0; i < order; ++i) same = same && bytes_[c][i] == window_[i];
        if (same) {
          search_order_ = order;
          return c;
        }
      }
    }
    return kNone;
  }

  std::uint16_t escape_weight(std::uint16_t low_count, std::uint16_t c) const {
    const std::uint16_t total = total_[c];
    const std::uint16_t chars = char_count_[c];
    // A context with a single occurrence uses its order's adaptive initial_escape_.
    if (total == 1) return initial_escape_[length_[c]] >= (kEscapeLimit >> 1) ? 2 : 1;
    if (chars == 255) return 1;
    std::uint32_t escape = low_count;
    // Otherwise the low count is scaled up when symbols are many for the total, and half the
    // symbol count is added when each symbol occurred once. Three symbols each seen once (chars 2,
    // total 3, low 3) give 3×6/3 + 1 = 7. The result is never 0.
    if (chars > 0 && ((chars + 1u) << 1) >= total) {
      escape = escape * ((chars + 1u) << 1) / total;
      if (chars + 1u == total) escape += (chars + 1u) >> 1;
    }
    return static_cast<std::uint16_t>(escape == 0 ? 1 : escape);
  }

  void note_new_context_hit(std::uint16_t c, bool escaped) {
    // Applies only to a context still at total 1. An escape there raises its order's initial
    // escape and a hit lowers it, within 0 to kEscapeLimit.
    if (total_[c] != 1) return;
    std::uint8_t& e = initial_escape_[length_[c]];
    if (escaped && e < kEscapeLimit) ++e;
    if (!escaped && e > 0) --e;
  }

  void exclude_all(std::uint16_t c, std::uint16_t& last) {
    // Marks each of the context's symbols excluded and returns its tail block through last, where
    // update will link the new byte.
    for (std::uint16_t b = c; b != kNone; b = block_next_[b]) {
      if (!excluded_[block_char_[b]]) {
        excluded_[block_char_[b]] = true;
        excluded_stack_.push_back(block_char_[b]);
      }
      last = b;
    }
  }

  std::uint16_t first_try(std::uint16_t c) {
    const std::uint16_t escape = escape_weight(low_count_[c], c);
    std::uint32_t total = total_[c];
    unsigned scale = 0;
    // Symbol counts double against the escape after five hits in a row, and quadruple at ten when
    // the context's total is at most 4.
    if (non_escapes_ >= kNonEscapeThreshold) scale = total <= kNonEscapeTotalLimit && non_escapes_ == kNonEscapeMax ? 2 : 1;
    total <<= scale;
    const auto all = static_cast<std::uint16_t>(total + escape);
    // Shifting right by scale maps the threshold back to unscaled counts for the walk. With total
    // 3, escape 2 and scale 2, all is 14; thresholds 12 and 13 give target 3, past every symbol,
    // so they escape.
    const std::uint16_t target = static_cast<std::uint16_t>(coder_.threshold(all) >> scale);
    std::uint16_t block = c;
    std::uint32_t before = 0;
    std::uint32_t freq = 0;
    for (; block != kNone; block = block_next_[block]) {
      if (before + block_freq_[block] > target) {
        freq = static_cast<std::uint32_t>(block_freq_[block]) << scale;
        break;
      }
      before += block_freq_[block];
    }
    before <<= scale;
    // The update record restarts here, since first_try runs only for a byte's first context.
    depth_ = 1;
    if (block != kNone) {
      coder_.narrow(static_cast<std::uint16_t>(before), static_cast<std::uint16_t>(before + freq), all);
      note_new_context_hit(c, false);
      update_block_[0] = block;
      update_context_[0] = c;
      if (non_escapes_ < kNonEscapeMax) ++non_escapes_;
      return block_char_[block];
    }
    coder_.narrow(static_cast<std::uint16_t>(total), all, all);
    note_new_context_hit(c, true);
    std::uint16_t last = 0;
    exclude_all(c, last);
    // The escape is recorded with the tail block so update can append the byte this context
    // lacked.
    update_context_[0] = static_cast<std::uint16_t>(kNewSymbol | c);
    update_block_[0] = last;
    non_escapes_ = 0;
    return kEscape;
  }

  std::uint16_t with_exclusions(std::uint16_t c) {
    std::uint32_t total = 0;
    std::uint16_t low = 0;
    // Unlike first_try, the total and low count cover only symbols not yet excluded, and the
    // result appends to the update record at depth_.
    for (std::uint16_t b = c; b != kNone; b = block_next_[b]) {
      if (excluded_[block_char_[b]]) continue;
      total += block_freq_[b];
      if (block_freq_[b] < kLowFreq) ++low;
    }
    const std::uint16_t escape = escape_weight(low, c);
    const auto all = static_cast<std::uint16_t>(total + escape);
    const std::uint16_t target = coder_.threshold(all);
    std::uint16_t block = c;
    std::uint32_t before = 0;
    std::uint32_t freq = 0;
    for (; block != kNone; block = block_next_[block]) {
      if (excluded_[block_char_[block]]) continue;
      if (before + block_freq_[block] > target) {
        freq = block_freq_[block];
        break;
      }
      before += block_freq_[block];
    }
    if (block != kNone) {
      coder_.narrow(static_cast<std::uint16_t>(before), static_cast<std::uint16_t>(before + freq), all);
      note_new_context_hit(c, false);
      update_block_[depth_] = block;
      update_context_[depth_] = c;
      ++depth_;
      ++non_escapes_;
      return block_char_[block];
    }
    coder_.narrow(static_cast<std::uint16_t>(total), all, all);
    note_new_context_hit(c, true);
    std::uint16_t last = 0;
    exclude_all(c, last);
    update_context_[depth_] = static_cast<std::uint16_t>(kNewSymbol | c);
    update_block_[depth_] = last;
    ++depth_;
    return kEscape;
  }

  // A character no context predicts, or the end symbol, each equally likely
  // among those not excluded.
  std::uint16_t uniform() {
    // The 256 byte values plus the end symbol, less those excluded. The end symbol comes last and
    // is returned as 256: with nothing excluded, count is 257 and target 256 means end.
    const auto count = static_cast<std::uint16_t>(257 - excluded_stack_.size());
    const std::uint16_t target = coder_.threshold(count);
    std::uint16_t symbol = 0;
    std::uint16_t before = 0;
    for (; symbol < 256; ++symbol) {
      if (excluded_[symbol]) continue;
      if (before + 1 > target) break;
      ++before;
    }
    coder_.narrow(before, static_cast<std::uint16_t>(before + 1), count);
    return symbol;
  }

  // Frees blocks of some context that is not being updated, by dividing its
  // frequencies and dropping the symbols that fall below the new unit.
  bool reclaim() {
    // Steps round-robin from the last victim. It skips contexts with a single block, which have
    // nothing to free, and any context in the update record, whose block indices update relies on.
    // It gives up after about twice kContexts steps.
    for (std::size_t tries = 0;; ++tries) {
      if (tries > 2 * kContexts) return false;
      do {
        if (++reclaim_ >= kContexts) reclaim_ = 0;
      } while (block_next_[reclaim_] == kNone && ++tries <= 2 * kContexts);
      bool busy = false;
      // i ≤ depth_ covers the entry being applied and those still pending below it; entries above
      // it are done.
      for (std::size_t i = 0; i <= depth_ && i <= kMaxOrder; ++i) busy = busy || (update_context_[i] & 0x7FFF) == reclaim_;
      if (!busy) break;
    }
    const std::uint16_t c = reclaim_;
    std::uint16_t unit = block_freq_[c];
    for (std::uint16_t b = block_next_[c]; b != kNone; b = block_next_[b]) unit = std::min(unit, block_freq_[b]);
    // unit is one above the smallest count, so dividing by it drops at least the rarest symbol:
    // counts {5, 2, 7} give unit 3 and leave {1, 2}.
    ++unit;
    // The head block cannot be unlinked. When it holds the minimum, it takes over the first later
    // block with a count of at least unit, or the last block, and the blocks up to that one go to
    // the free list.
    if (block_freq_[c] < unit) {
      std::uint16_t b = block_next_[c];
      while (block_freq_[b] < unit && block_next_[b] != kNone) b = block_next_[b];
      block_freq_[c] = block_freq_[b];
      block_char_[c] = block_char_[b];
      const std::uint16_t next = block_next_[b];
      block_next_[b] = free_;
      free_ = block_next_[c];
      block_next_[c] = next;
      // If no other blocks remain, the context keeps the taken-over count undivided.
      if (next == kNone) {
        char_count_[c] = 0;
        total_[c] = block_freq_[c];
        low_count_[c] = total_[c] < kLowFreq ? 1 : 0;
        return true;
      }
    }
    // Kept counts are divided by unit while total_, char_count_ and low_count_ are rebuilt; blocks
    // below unit are unlinked onto the free list.
    block_freq_[c] = static_cast<std::uint16_t>(block_freq_[c] / unit);
    total_[c] = block_freq_[c];
    low_count_[c] = total_[c] < kLowFreq ? 1 : 0;
    char_count_[c] = 0;
    std::uint16_t prev = c;
    for (std::uint16_t b = block_next_[prev]; b != kNone;) {
      if (block_freq_[b] < unit) {
        block_next_[prev] = block_next_[b];
        block_next_[b] = free_;
        free_ = b;
        b = block_next_[prev];
      } else {
        ++char_count_[c];
        block_freq_[b] = static_cast<std::uint16_t>(block_freq_[b] / unit);
        total_[c] = static_cast<std::uint16_t>(total_[c] + block_freq_[b]);
        if (block_freq_[b] < kLowFreq) ++low_count_[c];
        prev = b;
        b = block_next_[prev];
      }
    }
    return true;
  }

  // Takes the least recently used context for the current bytes at `order`.
  bool allocate(std::uint8_t order, std::uint8_t first) {
    // The least recently used context is taken and moved to the front.
    const std::uint16_t c = lru_back_;
    lru_back_ = lru_prev_[c];
    lru_prev_[lru_front_] = c;
    lru_next_[c] = lru_front_;
    lru_front_ = c;
    // length_ 0xFF marks a context never used; a used one is first removed from its hash chain,
    // and its tail blocks are freed.
    if (length_[c] != 0xFF) {
      // Each order-4 context recycled counts down from kContexts/4; at zero, max_order_ drops to 3
      // and no more order-4 contexts are made.
      if (length_[c] == kMaxOrder && --max_order_countdown_ == 0) max_order_ = kMaxOrder - 1;
      const std::uint16_t h = hash_of(bytes_[c], length_[c]);
      if (hash_head_[h] == c) {
        hash_head_[h] = hash_chain_[c];
      } else {
        std::uint16_t prev = hash_head_[h];
        for (std::size_t steps = 0; prev != kNone && hash_chain_[prev] != c; ++steps) {
          // A chain longer than the context count, or one that lacks c, means the tables disagree;
          // run reports the failure.
          if (steps > kContexts) return false;
          prev = hash_chain_[prev];
        }
        if (prev == kNone) return false;
        hash_chain_[prev] = hash_chain_[c];
      }
      if (block_next_[c] != kNone) {
        std::uint16_t last = block_next_[c];
        while (block_next_[last] != kNone) last = block_next_[last];
        block_next_[last] = free_;
        free_ = block_next_[c];
      }
    }
    // The context restarts with one symbol, first, counted 1 in its head block and keyed by
    // window_, which still holds the bytes before first.
    block_next_[c] = kNone;
    low_count_[c] = 1;
    total_[c] = 1;
    block_freq_[c] = 1;
    block_char_[c] = first;
    rescale_[c] = kRescaleInit;
    char_count_[c] = 0;
    length_[c] = order;
    bytes_[c] = window_;
    const std::uint16_t h = hash_of(window_, order);
    hash_chain_[c] = hash_head_[h];
    hash_head_[h] = c;
    return true;
  }

  bool update(std::uint8_t byte) {
    // Applies the update record in reverse, from the shortest context visited back to the longest.
    while (depth_ != 0) {
      --depth_;
      const std::uint16_t block = update_block_[depth_];
      std::uint16_t c = update_context_[depth_];
      if ((c & kNewSymbol) != 0) {
        c &= 0x7FFF;
        // One free block is needed; if the list is empty, reclaim tries to free some, and if none
        // can be found the decode fails.
        if (free_ == kNone && !reclaim()) return false;
        if (free_ == kNone) return false;
        const std::uint16_t fresh = free_;
        // Linked after the tail block that exclude_all recorded.
        block_next_[block] = fresh;
        free_ = block_next_[fresh];
        block_next_[fresh] = kNone;
        block_freq_[fresh] = 1;
        block_char_[fresh] = byte;
        ++char_count_[c];
        ++low_count_[c];
        count_up(c, fresh);
      } else {
        ++block_freq_[block];
        // A count reaching kLowFreq stops being low.
        if (block_freq_[block] == kLowFreq && low_count_[c] > 0) --low_count_[c];
        count_up(c, block);
      }
    }
    return true;
  }

  void count_up(std::uint16_t c, std::uint16_t block) {
    ++total_[c];
    const std::uint16_t divisor = static_cast<std::uint16_t>(char_count_[c] + 1);
    // A symbol whose doubled count is below the average per symbol counts rescale_ down; otherwise
    // it counts up to kRescaleInit. Total 12 over four symbols averages 3, so a count of 1 counts
    // down.
    if ((block_freq_[block] << 1) < total_[c] / divisor) {
      if (rescale_[c] > 0) --rescale_[c];
    } else if (rescale_[c] < kRescaleInit) {
      ++rescale_[c];
    }
    // At zero, or when the total reaches kMaxTotal, counts above 1 are halved and 1s kept, total
    // and low count are rebuilt, and rescale_ goes back to 1.
    if (rescale_[c] == 0 || total_[c] >= kMaxTotal) {
      ++rescale_[c];
      low_count_[c] = 0;
      total_[c] = 0;
      for (std::uint16_t b = c; b != kNone; b = block_next_[b]) {
        if (block_freq_[b] > 1) {
          block_freq_[b] = static_cast<std::uint16_t>(block_freq_[b] >> 1);
          total_[c] = static_cast<std::uint16_t>(total_[c] + block_freq_[b]);
          if (block_freq_[b] < kLowFreq) ++low_count_[c];
        } else {
          ++total_[c];
          ++low_count_[c];
        }
      }
    }
  }

  ha::ArithDecoder coder_;
  ha::BoundedOutput output_;
  Window window_{};

  // First context in each bucket, chained through hash_chain_.
  std::vector<std::uint16_t> hash_head_ = std::vector<std::uint16_t>(kHashSize, kNone);
  std::vector<std::uint16_t> hash_chain_ = std::vector<std::uint16_t>(kContexts, 0);
  std::vector<std::uint16_t> scatter_ = std::vector<std::uint16_t>(kHashSize, 0);
  // The window when the context was made; only its first length_ bytes are compared.
  std::vector<Window> bytes_ = std::vector<Window>(kContexts, Window{});
  std::vector<std::uint8_t> length_ = std::vector<std::uint8_t>(kContexts, 0xFF);
  // Symbols in the context minus one, so 255 means all 256.
  std::vector<std::uint8_t> char_count_ = std::vector<std::uint8_t>(kContexts, 0);
  std::vector<std::uint16_t> total_ = std::vector<std::uint16_t>(kContexts, 0);
  std::vector<std::uint8_t> low_count_ = std::vector<std::uint8_t>(kContexts, 0);
  std::vector<std::uint8_t> rescale_ = std::vector<std::uint8_t>(kContexts, 0);
  std::vector<std::uint16_t> lru_prev_ = std::vector<std::uint16_t>(kContexts, 0);
  std::vector<std::uint16_t> lru_next_ = std::vector<std::uint16_t>(kContexts, 0);
  std::uint16_t lru_front_ = 0;
  std::uint16_t lru_back_ = kContexts - 1;
  std::vector<std::uint16_t> block_freq_ = std::vector<std::uint16_t>(kBlocks, 0);
  std::vector<std::uint8_t> block_char_ = std::vector<std::uint8_t>(kBlocks, 0);
  std::vector<std::uint16_t> block_next_ = std::vector<std::uint16_t>(kBlocks, kNone);
  // Head of the free block list.
  std::uint16_t free_ = kContexts;
  std::uint16_t reclaim_ = 0;
  std::array<bool, 256> excluded_{};
  std::vector<std::uint8_t> excluded_stack_;
  // Symbols coded in a row without an escape, capped at kNonEscapeMax by first_try.
  std::uint8_t non_escapes_ = 0;
  std::array<std::uint8_t, kMaxOrder + 1> initial_escape_{};
  // The update record: depth_ entries, one for each context visited for the current byte, longest
  // order first.
  std::size_t depth_ = 0;
  std::array<std::uint16_t, kMaxOrder + 1> update_context_{};
  std::array<std::uint16_t, kMaxOrder + 1> update_block_{};
  std::array<std::uint16_t, kMaxOrder + 1> order_hash_{};
  // The order of the last context find_next returned; the next search starts below it.
  std::size_t search_order_ = 0;
  int max_order_countdown_ = kContexts / 4;
  unsigned max_order_ = kMaxOrder;
};

}  // namespace

std::expected<void, std::string> ha_hsc_decode(const ByteSource& source, const ByteSink& sink, std::uint64_t size) {
  auto decoder = std::make_unique<HscDecoder>(source, sink, size);
  return decoder->run();
}

}  // namespace qlb::codecs
