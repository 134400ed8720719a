/*
 * Decodes HA's asc method, an LZ77 scheme in which every choice is arithmetic-coded through
 * ha::ArithDecoder and every byte goes out through ha::BoundedOutput. AscDecoder::run picks
 * literal, match or end for each step, weighting the choice by the two choices before it. A
 * literal comes from a two-level character model. A match comes from a position code with
 * uniformly coded low bits and from a length code, and is copied out of a 31200-byte ring window.
 * The character, length and position models are FreqTrees that adapt after each symbol. Decoding
 * stops at the end symbol, at a code out of range, or when the input runs dry.
 */
#include "quillbark/codecs/ha_asc.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "ha_arith.hpp"
#include "ha_output.hpp"

namespace qlb::codecs {
namespace {

// Size of the ring window; it also caps filled_, so a copy reaches at most this many bytes back.
constexpr std::uint16_t kWindow = 31200;
constexpr std::uint16_t kShortLengths = 16;
constexpr std::uint16_t kLongLengths = 48;
constexpr std::uint16_t kLongLengthBits = 4;
constexpr std::uint16_t kLongLengthRange = 16;
// Lengths a match can express, less kMinMatch: 16 + 48 × 16 = 784. Code 15 decodes to the top one,
// raw 783, which is a length of 786.
constexpr std::uint16_t kAllLengths = kShortLengths + kLongLengths * kLongLengthRange;
constexpr std::uint16_t kMinMatch = 3;
// Amounts added to a length, position or type weight each time that symbol is decoded.
constexpr std::uint16_t kLengthStep = 8;
constexpr std::uint16_t kPositionStep = 24;
constexpr std::uint16_t kTypeStep = 40;
// Cap on a type, position or length total; reaching it halves the counts.
constexpr std::uint16_t kTotalMax = 6000;
constexpr std::uint16_t kCharMax = 1000;
// How far on each side of a newly seen character or length code the unseen model boosts its
// neighbours.
constexpr std::size_t kCharLocality = 8;
constexpr std::size_t kLengthLocality = 4;

std::unexpected<std::string> damaged() { return std::unexpected(std::string("damaged data (a code is out of range)")); }

// Symbol frequencies kept as a complete binary tree of sums: leaves at
// [n, 2n), each inner node the sum of its two children, the total at 1.
class FreqTree {
 public:
  // Each size used here (256, 64, 16) is a power of two, so all leaves sit at one depth and find's
  // descent lands on a leaf.
  FreqTree(std::size_t leaves, std::uint16_t initial) : n_(leaves), node_(2 * leaves, 0) {
    for (std::size_t i = n_; i < 2 * n_; ++i) node_[i] = initial;
    resum();
  }

  std::uint16_t total() const { return node_[1]; }
  std::uint16_t freq(std::size_t symbol) const { return node_[n_ + symbol]; }
  std::size_t count() const { return n_; }

  // The symbol whose range holds `target`, and the sum of the frequencies before it.
  std::pair<std::size_t, std::uint16_t> find(std::uint16_t target) const {
    // Starts at the root's left child. At each level it moves to the right sibling when the target
    // lies past the left sum, then descends. With leaves {2,0,3,1} and target 3, node 2 holds 2 ≤
    // 3, so before becomes 2 and at becomes 3, then 6. There, 2+3 > 3, so it stops and returns
    // symbol 2 with before 2. Callers keep target below total().
    std::size_t at = 2;
    std::uint16_t before = 0;
    for (;;) {
      if (static_cast<std::uint32_t>(before) + node_[at] <= target) {
        before = static_cast<std::uint16_t>(before + node_[at]);
        ++at;
      }
      if (at >= n_) return {at - n_, before};
      at <<= 1;
    }
  }

  // Adds step on the leaf-to-root path. Once the total reaches max_total, each leaf above 1 is
  // halved and the sums are rebuilt, so a 0 stays 0 and a nonzero leaf never becomes 0.
  void add(std::size_t symbol, std::uint16_t step, std::uint16_t max_total) {
    for (std::size_t i = n_ + symbol; i > 0; i >>= 1) node_[i] = static_cast<std::uint16_t>(node_[i] + step);
    if (node_[1] >= max_total) {
      for (std::size_t i = n_; i < 2 * n_; ++i)
        if (node_[i] > 1) node_[i] = static_cast<std::uint16_t>(node_[i] >> 1);
      resum();
    }
  }

  // Zeroes the leaf by subtracting its whole value along its path, so find can no longer land on
  // it.
  void remove(std::size_t symbol) {
    const std::uint16_t amount = node_[n_ + symbol];
    for (std::size_t i = n_ + symbol; i > 0; i >>= 1) node_[i] = static_cast<std::uint16_t>(node_[i] - amount);
  }

 private:
  // Rebuilds the inner nodes bottom-up; node 0 is unused.
  void resum() {
    for (std::size_t i = n_ - 1; i >= 1; --i) node_[i] = static_cast<std::uint16_t>(node_[2 * i] + node_[2 * i + 1]);
  }

  std::size_t n_;
  std::vector<std::uint16_t> node_;
};

class AscDecoder {
 public:
  AscDecoder(const ByteSource& source, const ByteSink& sink, std::uint64_t size)
      : coder_(source), output_(sink, size), window_(kWindow, 0) {
    // At first only position code 0 is possible, which is the byte just written; run enables more
    // codes as the window fills.
    positions_.add(0, kPositionStep, kTotalMax);
    // Each of the four type contexts starts with literal and match weighted equally.
    for (auto& context : types_) context = {kTypeStep, kTypeStep};
  }

  std::expected<void, std::string> run() {
    for (;;) {
      // Checked before each symbol, so a truncated stream ends with the source's error or the
      // early-end message instead of decoding zeros.
      if (coder_.exhausted()) return std::unexpected(coder_.exhausted_text());
      auto& type = types_[context_];
      const std::uint16_t both = static_cast<std::uint16_t>(type[0] + type[1]);
      // Literal takes [0, type[0]) and match takes [type[0], both); the end symbol always has
      // weight 1 at the top. With {40,40}, total is 81, and a threshold of 80 means end.
      const std::uint16_t total = static_cast<std::uint16_t>(both + 1);
      const std::uint16_t at = coder_.threshold(total);
      // A threshold outside [0, total) means the code register has left the interval, so the data
      // is rejected.
      if (at >= total) return damaged();
      if (type[0] > at) {
        coder_.narrow(0, type[0], total);
        record_type(0, both);
        auto byte = character();
        if (!byte) return std::unexpected(byte.error());
        if (auto put = emit(*byte); !put) return put;
        // filled_ counts bytes written so far, capped at the window size.
        if (filled_ < kWindow) ++filled_;
      } else if (both > at) {
        coder_.narrow(type[0], both, total);
        record_type(1, both);
        // Each time the written bytes pass the limit, one more position code is enabled and the
        // limit doubles. With filled_ 5 and limit 1, codes 1, 2 and 3 are added and the limit ends
        // at 8.
        while (filled_ > position_limit_) {
          positions_.add(position_codes_, kPositionStep, kTotalMax);
          ++position_codes_;
          position_limit_ = static_cast<std::uint16_t>(position_limit_ << 1);
        }
        auto back = position();
        if (!back) return std::unexpected(back.error());
        auto length = length_code();
        if (!length) return std::unexpected(length.error());
        // back is a distance minus one, so 0 means the byte just written; it must name a byte
        // already written.
        if (*back >= filled_) return std::unexpected(std::string("damaged data (a copy reaches before the start)"));
        // The byte back+1 places behind the write position, wrapped around the ring.
        std::size_t from = (write_ + kWindow - 1 - *back) % kWindow;
        // Copying one byte at a time lets a match overlap its own output: back 0 repeats the last
        // byte length times.
        for (std::uint16_t i = 0; i < *length; ++i) {
          if (auto put = emit(window_[from]); !put) return put;
          from = from + 1 == kWindow ? 0 : from + 1;
        }
        // Summed in 32 bits so filled_ + length cannot wrap before the cap is applied.
        filled_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(kWindow, filled_ + *length));
      } else {
        coder_.narrow(both, total, total);
        // The end symbol: after its range is consumed, BoundedOutput hands over whatever it still
        // holds.
        return output_.flush();
      }
    }
  }

 private:
  // both is the pair's sum before this add; once it reaches kTotalMax both weights are halved,
  // never below 1. The next context is the last two choices as bits, literal 0 and match 1, so it
  // ranges 0 to 3.
  void record_type(int which, std::uint16_t both) {
    auto& type = types_[context_];
    type[which] = static_cast<std::uint16_t>(type[which] + kTypeStep);
    if (both >= kTotalMax) {
      type[0] = std::max<std::uint16_t>(1, static_cast<std::uint16_t>(type[0] >> 1));
      type[1] = std::max<std::uint16_t>(1, static_cast<std::uint16_t>(type[1] >> 1));
    }
    context_ = ((context_ << 1) | static_cast<unsigned>(which)) & 3;
  }

  // One symbol from a pair of models: the main one, and an escape model of the
  // symbols not seen yet, entered with the weight `escape`.
  std::expected<std::size_t, std::string> two_level(FreqTree& main, FreqTree& unseen, std::uint16_t& escape,
                                                    std::uint16_t escape_step, std::size_t locality,
                                                    std::uint16_t neighbour_max) {
    // The main model holds only symbols already seen, since its leaves start at 0; the escape
    // weight sits after them. When both are zero nothing can be decoded.
    const std::uint16_t main_total = main.total();
    const std::uint32_t combined32 = static_cast<std::uint32_t>(main_total) + escape;
    // A combined total above 0xFFFF would not fit the coder's 16-bit arithmetic.
    if (combined32 == 0 || combined32 > 0xFFFF) return damaged();
    const auto combined = static_cast<std::uint16_t>(combined32);
    const std::uint16_t at = coder_.threshold(combined);
    if (at >= combined) return damaged();
    if (at < main_total) {
      auto [symbol, before] = main.find(at);
      coder_.narrow(before, static_cast<std::uint16_t>(before + main.freq(symbol)), combined);
      return symbol;
    }
    // Escape: the symbol is new, so it is read from the unseen model, in which each unseen symbol
    // has its own weight.
    coder_.narrow(main_total, combined, combined);
    const std::uint16_t unseen_total = unseen.total();
    if (unseen_total == 0) return damaged();
    const std::uint16_t pick = coder_.threshold(unseen_total);
    if (pick >= unseen_total) return damaged();
    auto [symbol, before] = unseen.find(pick);
    coder_.narrow(before, static_cast<std::uint16_t>(before + unseen.freq(symbol)), unseen_total);
    // The symbol leaves the unseen model for good. Once that model is empty the escape weight
    // becomes 0, and the main model alone decides.
    unseen.remove(symbol);
    escape = unseen.total() != 0 ? static_cast<std::uint16_t>(escape + escape_step) : 0;
    // Symbols near a newly seen one become likelier to be seen next.
    const std::size_t from = symbol >= locality ? symbol - locality : 0;
    const std::size_t to = std::min(symbol + locality, main.count() - 1);
    for (std::size_t i = from; i < to; ++i)
      if (unseen.freq(i) > 0) unseen.add(i, 1, neighbour_max);
    return symbol;
  }

  std::expected<std::uint8_t, std::string> character() {
    auto symbol = two_level(chars_, unseen_chars_, char_escape_, 1, kCharLocality, kCharMax);
    if (!symbol) return std::unexpected(symbol.error());
    // A character enters the main model at 1 on its first sighting. When its count reaches exactly
    // 3, the escape weight drops by 1, never below 1.
    chars_.add(*symbol, 1, kCharMax);
    if (chars_.freq(*symbol) == 3) char_escape_ = char_escape_ > 1 ? static_cast<std::uint16_t>(char_escape_ - 1) : 1;
    return static_cast<std::uint8_t>(*symbol);
  }

  std::expected<std::uint16_t, std::string> position() {
    const std::uint16_t total = positions_.total();
    if (total == 0) return damaged();
    const std::uint16_t at = coder_.threshold(total);
    if (at >= total) return damaged();
    auto [code, before] = positions_.find(at);
    coder_.narrow(before, static_cast<std::uint16_t>(before + positions_.freq(code)), total);
    positions_.add(code, kPositionStep, kTotalMax);
    // Codes 0 and 1 are back values 0 and 1 outright. A code k ≥ 2 is 2^(k−1) plus an extra value
    // coded uniformly below.
    if (code <= 1) return static_cast<std::uint16_t>(code);
    const auto base = static_cast<std::uint16_t>(1u << (code - 1));
    // For the top enabled code the extra value stops at filled_−1. With limit 8 and filled_ 5,
    // code 3 has base 4 and range 1, which gives back 4.
    const std::uint16_t range =
        base == (position_limit_ >> 1) ? static_cast<std::uint16_t>(filled_ - (position_limit_ >> 1)) : base;
    if (range == 0) return damaged();
    const std::uint16_t extra = coder_.threshold(range);
    if (extra >= range) return damaged();
    coder_.narrow(extra, static_cast<std::uint16_t>(extra + 1), range);
    return static_cast<std::uint16_t>(extra + base);
  }

  std::expected<std::uint16_t, std::string> length_code() {
    auto code = two_level(lengths_, unseen_lengths_, length_escape_, kLengthStep, kLengthLocality, kTotalMax);
    if (!code) return std::unexpected(code.error());
    lengths_.add(*code, kLengthStep, kTotalMax);
    // On a code's third sighting the escape weight falls by kLengthStep while above it, otherwise
    // by 1, and it stays at least 1.
    if (lengths_.freq(*code) == 3 * kLengthStep)
      length_escape_ = length_escape_ > kLengthStep ? static_cast<std::uint16_t>(length_escape_ - kLengthStep)
                                                    : std::max<std::uint16_t>(1, static_cast<std::uint16_t>(length_escape_ == 0 ? 0 : length_escape_ - 1));
    std::uint16_t raw = static_cast<std::uint16_t>(*code);
    // Codes 0 to 14 are lengths 3 to 17, and code 15 is the longest. Codes 16 to 63 take 4 extra
    // bits: code 16 with extra 0 gives raw 15, length 18, and code 63 with extra 15 gives raw 782,
    // length 785.
    if (*code == kShortLengths - 1) {
      raw = kAllLengths - 1;
    } else if (*code >= kShortLengths) {
      const std::uint16_t extra = coder_.threshold(kLongLengthRange);
      if (extra >= kLongLengthRange) return damaged();
      coder_.narrow(extra, static_cast<std::uint16_t>(extra + 1), kLongLengthRange);
      raw = static_cast<std::uint16_t>(((*code - kShortLengths) << kLongLengthBits) + extra + kShortLengths - 1);
    }
    return static_cast<std::uint16_t>(raw + kMinMatch);
  }

  std::expected<void, std::string> emit(std::uint8_t byte) {
    // A byte the output refuses is not stored, so the window holds exactly the bytes produced and
    // later copies read only those.
    if (auto put = output_.put(byte); !put) return put;
    window_[write_] = byte;
    write_ = write_ + 1 == kWindow ? 0 : write_ + 1;
    return {};
  }

  ha::ArithDecoder coder_;
  ha::BoundedOutput output_;
  // Ring buffer of the last kWindow bytes, written at write_.
  std::vector<std::uint8_t> window_;
  std::size_t write_ = 0;
  std::uint16_t filled_ = 0;  // window bytes a position may reach, up to the window size
  // Indexed by context_, the last two choices.
  std::array<std::array<std::uint16_t, 2>, 4> types_{};  // literal and match weights per context
  unsigned context_ = 0;
  // Seen characters start at 0 and unseen ones at 1, so each byte value is nonzero in exactly one
  // of the two models.
  FreqTree chars_{256, 0};
  FreqTree unseen_chars_{256, 1};
  std::uint16_t char_escape_ = 1;
  FreqTree lengths_{kShortLengths + kLongLengths, 0};
  FreqTree unseen_lengths_{kShortLengths + kLongLengths, 1};
  std::uint16_t length_escape_ = kLengthStep;
  // Sixteen position codes suffice: after codes 1 to 15 are added the limit reaches 32768, past
  // the window.
  FreqTree positions_{16, 0};
  // position_codes_ counts the codes enabled; position_limit_ is the filled_ value they cover.
  std::uint16_t position_codes_ = 1;
  std::uint16_t position_limit_ = 1;
};

}  // namespace

// size is the member's recorded length; BoundedOutput refuses bytes past it.
std::expected<void, std::string> ha_asc_decode(const ByteSource& source, const ByteSink& sink, std::uint64_t size) {
  AscDecoder decoder(source, sink, size);
  return decoder.run();
}

}  // namespace qlb::codecs
