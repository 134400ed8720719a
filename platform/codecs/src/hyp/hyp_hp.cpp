// The HP decoder: blocks of string-table codes, then the block's entries expanded.
//
// Entry codes: 0-255 is a byte; kPair | p is the pair of entries p-1 and p, whose
// strings joined make this one. An entry whose pair ends at itself stands for the
// string before it twice. Positions start at 255, so a pair ends at 256 or later.
//
// The symbols of a block's tree, in order: 0 starts a run of consecutive pairs
// after the previous pair; then the steps from the previous pair; then the pairs
// ending a few entries back (the last one is the current entry itself); then three
// classes of the ranked table (pairs used never, once and twice in this block),
// each coded by its rank in the class; then one leaf for each table slot that was
// used more often than that and got a code of its own.
#include "quillbark/codecs/hyp_hp.hpp"

#include <array>
#include <utility>
#include <vector>

#include "../lz_window.hpp"
#include "../pull_reader.hpp"
#include "hp_tree.hpp"

namespace qlb::codecs {
namespace hyp {
namespace {

constexpr unsigned kEntries = 8192;      // string table positions 0 .. 8191
constexpr unsigned kFullCount = 8191;    // a block of this many entries fills the table
constexpr unsigned kFirstEntry = 255;    // and the end marker's count
constexpr unsigned kKeptAtLeast = 1350;  // entries carried over from a full table
constexpr unsigned kRankedSlots = 8191;
constexpr unsigned kUsedMost = 2;  // uses in a class before a slot gets a leaf of its own
constexpr std::uint16_t kPair = 0x8000;
constexpr std::uint16_t kNothing = 0xFFFF;  // a pair that ends outside the table

std::uint16_t pair_code(std::int64_t end) {
  return end > kFirstEntry && end < kEntries ? static_cast<std::uint16_t>(kPair | end) : kNothing;
}

bool is_pair(std::uint16_t code) { return code >= kPair && code != kNothing; }

std::unexpected<std::string> damaged(const char* why) {
  return std::unexpected(std::string("damaged data (") + why + ")");
}

// Where a block's symbols change meaning; they follow from the stream's version
// and, after version 3, from the block's entry count.
struct Layout {
  unsigned steps_end;    // symbols 1 .. steps_end-1: the previous pair moved by a step
  int step_bias;         // symbol - step_bias is the step
  unsigned near_end;     // symbols steps_end .. near_end-1: a pair ending this far back
  unsigned classes_end;  // three class symbols before it; from it on, promoted slots
  unsigned near_reach;   // the largest distance a near pair may have

  static Layout of(bool older, unsigned count) {
    const int lowest_step = older ? -4 : -2;
    const int highest_step = 4;
    const unsigned reach = older ? 75 : (156 * (count - kFirstEntry)) / 7936 / 2 + 2;
    Layout l{};
    l.steps_end = static_cast<unsigned>(2 + highest_step - lowest_step);
    l.step_bias = 1 - lowest_step;
    l.near_reach = reach;
    l.near_end = l.steps_end + reach + 1;
    l.classes_end = l.near_end + 3;
    return l;
  }
};

}  // namespace

struct HpState {
  HpTree tree;
  std::array<std::uint16_t, kEntries> code{};
  // The ranked table: slots from layout.classes_end on hold pair ends or bytes;
  // class k runs from edge[k + 1] to edge[k], the promoted slots sit below edge[3].
  std::array<std::uint16_t, HpTree::kSymbols> value{};
  std::array<std::uint8_t, HpTree::kSymbols> uses{};
  std::array<unsigned, 4> edge{};
  // Carrying a full table over.
  std::array<std::uint8_t, kEntries> kept{};
  std::array<std::uint16_t, kEntries> moved_to{};
  std::vector<std::uint16_t> pending;
};

namespace {

class BlockReader {
 public:
  BlockReader(HpState& s, detail::PullReader& in, bool older) : s_(s), in_(in), older_(older) {}

  unsigned bit() {
    auto b = in_.bits_lsb(1);
    if (!b) {
      if (error_.empty()) error_ = b.error();
      return 0;
    }
    return *b;
  }
  bool failed() const { return in_.overrun() || !error_.empty(); }
  std::string failure() const { return error_.empty() ? std::string("damaged data (it ends early)") : error_; }

  // Reads the codes of entries first .. count-1.
  std::expected<void, std::string> read(unsigned first, unsigned count) {
    layout_ = Layout::of(older_, count);
    if (auto ready = start_tables(); !ready) return ready;
    std::int64_t last = 256;  // the previous pair's end
    s_.edge[0] = layout_.classes_end + 255;  // the bytes
    for (std::size_t p = first; p < count; ++p) {
      // Pairs within near reach are coded as near ones, so the table's never-used class
      // ends where near reach begins.
      if (p > layout_.near_reach + kFirstEntry)
        s_.edge[0] = static_cast<unsigned>(p + layout_.classes_end - layout_.near_reach);
      auto symbol = s_.tree.decode([this] { return bit(); });
      if (!symbol) return damaged("the code tree no longer holds together");
      if (failed()) return std::unexpected(failure());
      const unsigned sym = *symbol;
      if (sym == 0) {
        std::int64_t end = last + 2;
        put_pair(p, end);
        // One bit after each further pair says whether the run goes on; past the
        // end of the data it reads as 0, so a run always stops.
        do {
          ++p;
          end += 2;
          put_pair(p, end);
        } while (bit() != 0);
        last = end;
      } else if (sym < layout_.steps_end) {
        last += static_cast<int>(sym) - layout_.step_bias;
        put_pair(p, last);
      } else if (sym < layout_.near_end) {
        last = static_cast<std::int64_t>(p) - (sym - layout_.steps_end);
        put_pair(p, last);
      } else {
        std::uint16_t v = 0;
        if (sym < layout_.classes_end) {
          auto ranked = from_class(sym - layout_.near_end);
          if (!ranked) return std::unexpected(ranked.error());
          v = *ranked;
        } else {
          v = s_.value[sym];
        }
        if (v < 256) {
          put_code(p, v);
        } else {
          put_code(p, pair_code(v));
          last = v;
        }
      }
      if (failed()) return std::unexpected(failure());
    }
    return {};
  }

 private:
  // Every block starts from the same ranked table and tree.
  std::expected<void, std::string> start_tables() {
    const unsigned base = layout_.classes_end;
    for (unsigned k = 0; k < kRankedSlots; ++k) {
      s_.value[base + k] = static_cast<std::uint16_t>(k);
      s_.uses[base + k] = 0;
    }
    if (!s_.tree.reset(base)) return damaged("the code tree outgrows its table");
    s_.edge = {base, base, base, base};
    return {};
  }

  void put_pair(std::size_t p, std::int64_t end) { put_code(p, pair_code(end)); }
  // A run may go on past the table; what it writes there is never read.
  void put_code(std::size_t p, std::uint16_t c) {
    if (p < kEntries) s_.code[p] = c;
  }

  // A slot of class `k` by its rank: bits, least significant first, until a further
  // 1 would lead past the class's last rank.
  std::expected<std::uint16_t, std::string> from_class(unsigned k) {
    const unsigned top = s_.edge[k], start = s_.edge[k + 1];
    if (top < start) return damaged("a table class is out of order");
    const unsigned last_rank = top - start;
    unsigned rank = 1, probe = 1;
    for (;;) {
      if (bit() == 0) rank ^= probe;
      probe <<= 1;
      rank |= probe;
      if (rank > last_rank) break;
    }
    rank ^= probe;
    const unsigned slot = start + rank;
    if (slot >= layout_.classes_end + kRankedSlots) return damaged("a table rank is out of range");
    const std::uint16_t v = s_.value[slot];
    if (auto counted = count_use(slot); !counted) return std::unexpected(counted.error());
    return v;
  }

  // A used slot moves to the front of its class and then up one class; from the top
  // class it becomes a leaf of the tree.
  std::expected<void, std::string> count_use(unsigned slot) {
    const unsigned k = s_.uses[slot];
    if (k > kUsedMost) return damaged("a table class is out of range");
    const unsigned front = s_.edge[k + 1];
    if (front >= HpTree::kSymbols) return damaged("a table class is out of range");
    std::swap(s_.value[slot], s_.value[front]);
    if (s_.uses[front] == kUsedMost) {
      const unsigned promoted = s_.edge[3];
      if (promoted >= layout_.classes_end + kRankedSlots || !s_.tree.add_leaf(promoted) || !s_.tree.count(promoted))
        return damaged("the code tree outgrows its table");
      s_.edge[3] = promoted + 1;
      return {};
    }
    const unsigned up = ++s_.uses[front];
    s_.edge[up] = front + 1;
    return {};
  }

  HpState& s_;
  detail::PullReader& in_;
  bool older_;
  Layout layout_{};
  std::string error_;
};

// Keeps, from a full table, the last entries and every entry they are built from,
// at least kKeptAtLeast of them, and moves them to the front in their old order.
// Returns where the next block's entries begin.
unsigned carry_over(HpState& s) {
  s.kept.fill(0);
  s.moved_to.fill(0);
  unsigned count = 0;
  for (unsigned seed = kFullCount - 1;; --seed) {
    s.pending.assign(1, static_cast<std::uint16_t>(seed));
    while (!s.pending.empty()) {
      const unsigned q = s.pending.back();
      s.pending.pop_back();
      if (q >= kEntries || s.kept[q]) continue;
      s.kept[q] = 1;
      ++count;
      if (is_pair(s.code[q])) {
        const unsigned end = s.code[q] & ~kPair;
        s.pending.push_back(static_cast<std::uint16_t>(end - 1));
        if (end != q) s.pending.push_back(static_cast<std::uint16_t>(end));
      }
    }
    if (count >= kKeptAtLeast || seed == 0) break;
  }
  const unsigned next_first = count + kFirstEntry;
  unsigned to = kFirstEntry;
  for (unsigned q = kFirstEntry; to < next_first && q < kEntries; ++q) {
    if (!s.kept[q]) continue;
    s.moved_to[q] = static_cast<std::uint16_t>(to);
    std::uint16_t c = s.code[q];
    // An entry only refers back, so what it refers to has moved already.
    if (is_pair(c)) {
      const unsigned end = c & ~kPair;
      c = s.moved_to[end] != 0 ? pair_code(s.moved_to[end]) : kNothing;
    }
    s.code[to++] = c;
  }
  return next_first;
}

// Writes entries first .. count-1 out, each expanded depth first.
std::expected<void, std::string> expand(HpState& s, unsigned first, unsigned count, detail::LzWindow& out) {
  for (unsigned p = first; p < count && !out.full(); ++p) {
    std::uint16_t c = s.code[p];
    s.pending.clear();
    for (;;) {
      if (c < 256) {
        if (auto w = out.put(static_cast<char>(c)); !w) return w;
        if (out.full() || s.pending.empty()) break;
        c = s.pending.back();
        s.pending.pop_back();
        continue;
      }
      if (c == kNothing) return damaged("a pair refers outside the string table");
      // A string is at most as deep as the table is long, unless it contains itself.
      if (s.pending.size() >= kEntries) return damaged("a string contains itself");
      const unsigned end = c & ~kPair;
      std::uint16_t tail = s.code[end];
      if (tail == c) tail = s.code[end - 1];
      s.pending.push_back(tail);
      c = s.code[end - 1];
    }
  }
  return {};
}

}  // namespace
}  // namespace hyp

HypHpDecoder::HypHpDecoder(unsigned version)
    : state_(std::make_unique<hyp::HpState>()), older_((version >> 4) == 3) {
  state_->pending.reserve(hyp::kEntries);
}

HypHpDecoder::~HypHpDecoder() = default;

std::expected<void, std::string> HypHpDecoder::decode(const ByteSource& in, const ByteSink& out, std::uint64_t size) {
  using namespace hyp;
  detail::PullReader bits(in);
  detail::LzWindow window(out, 16, size);
  HpState& s = *state_;
  BlockReader reader(s, bits, older_);
  unsigned previous_count = 0;
  while (!window.full()) {
    const unsigned first = previous_count == kFullCount ? carry_over(s) : kFirstEntry;
    auto count = bits.bits_lsb(13);
    if (!count) return std::unexpected(count.error());
    if (bits.overrun()) return damaged("it ends early");
    if (*count == kFirstEntry) return damaged("its end comes before all its bytes");
    if (*count <= first) return damaged("a block holds no entries");
    if (auto read = reader.read(first, *count); !read) return read;
    if (auto wrote = expand(s, first, *count, window); !wrote) return wrote;
    previous_count = *count;
  }
  return window.flush();
}

}  // namespace qlb::codecs
