/*
 * Unpacks a dictionary-coded stream in which each new code names an earlier string plus one byte,
 * and writes the bytes to a sink in chunks. Crusher holds the code table as parent links with one
 * byte per entry, plus the code width and a ring of the last 500 codes. That ring decides whether
 * each code is preceded by a flag bit. Every code passes through read, mark_used, note, spell and
 * add in that order. add both defines the entry for the previous code and sets the width of the
 * next read; once the table is full, it reuses the least used entry.
 */
#include "quillbark/codecs/pak_crushed.hpp"

#include <array>
#include <memory>
#include <vector>

#include "packed_damage.hpp"
#include "pull_reader.hpp"

namespace qlb::codecs {
namespace {

constexpr unsigned kTable = 8192;
constexpr unsigned kReserved = 257;  // the bytes and the end code
constexpr unsigned kEnd = 256;
constexpr unsigned kMaxBits = 13;
constexpr unsigned kRing = 500;
// With fewer than this many strings among the last kRing codes, each code is preceded by a flag
// bit.
constexpr unsigned kStringsForBareCodes = 375;

class Crusher {
 public:
  Crusher() {
    for (unsigned i = 0; i < kTable; ++i) parent_[i] = -1;
    for (unsigned i = 0; i < 256; ++i) byte_[i] = static_cast<unsigned char>(i);
    for (unsigned i = 0; i < kReserved; ++i) usage_[i] = 4;
  }

  // In flagged mode, flag 0 gives a byte in 8 bits and flag 1 gives a code of the current width
  // offset by 256, so a zero code there is the end code. In bare mode every code is read at the
  // current width, and byte values arrive inverted.
  std::expected<unsigned, std::string> read(detail::PullReader& r) const {
    if (flagged_) {
      auto flag = r.bits_lsb(1);
      if (!flag) return std::unexpected(flag.error());
      if (*flag == 0) return r.bits_lsb(8);
      auto code = r.bits_lsb(bits_);
      if (!code) return code;
      return *code + 256;
    }
    auto code = r.bits_lsb(bits_);
    if (!code) return code;
    return *code < 256 ? *code ^ 0xFF : *code;
  }

  unsigned size() const { return size_; }
  int previous() const { return prev_; }

  // The string of `code` (or, for the code being defined, the previous string and its first byte).
  bool spell(unsigned code, std::vector<char>& out) const {
    out.clear();
    unsigned from = code == size_ ? static_cast<unsigned>(prev_) : code;
    for (int c = static_cast<int>(from); c >= 0; c = parent_[c]) {
      if (out.size() == kTable) return false;
      out.push_back(static_cast<char>(byte_[c]));
    }
    // For code == size_, the string is the previous one plus its own first byte. out.back() is
    // that first byte, because bytes were collected last to first, so inserting it at the front
    // makes it the last byte.
    if (code == size_) out.insert(out.begin(), out.back());
    return true;
  }

  bool mark_used(unsigned code) {
    unsigned steps = 0;
    for (int c = static_cast<int>(code); c >= 0; c = parent_[c]) {
      if (++steps > kTable) return false;
      usage_[c] = 4;
    }
    return true;
  }

  void note(bool is_string) {
    if (ring_[ring_pos_]) --strings_;
    ring_[ring_pos_] = is_string;
    if (is_string) ++strings_;
    ring_pos_ = (ring_pos_ + 1) % kRing;
    bool flagged = strings_ < kStringsForBareCodes;
    if (flagged != flagged_) {
      flagged_ = flagged;
      set_bump();
    }
  }

  void add(unsigned code, unsigned char first) {
    if (prev_ >= 0) {
      unsigned slot = size_;
      if (size_ < kTable) {
        ++size_;
      } else {
        slot = replaceable();
      }
      parent_[slot] = static_cast<std::int16_t>(prev_);
      byte_[slot] = first;
      usage_[slot] = 2;
    }
    prev_ = static_cast<int>(code);
    if (size_ - kReserved >= bump_ && bits_ < kMaxBits) {
      ++bits_;
      set_bump();
    }
  }

 private:
  // Bare codes include the 256 byte values, so the threshold is 256 lower. For example, with bits_
  // at 9 the width grows once size_ reaches 769 when flagged but 513 when bare.
  void set_bump() {
    bump_ = 1u << bits_;
    if (!flagged_) bump_ = bump_ > 0x100 ? bump_ - 0x100 : 0;
  }

  // Sweeps on from the last sweep's end, wearing counts down, and takes the least used entry seen.
  unsigned replaceable() {
    // Entries start at 2 and go back to 4 when used. A sweep stops at the first entry it wears
    // down to zero, or after a full lap, and best keeps the count seen before wearing.
    unsigned best = kReserved, lowest = 255, at = sweep_;
    for (;;) {
      if (++at >= kTable) at = kReserved;
      if (usage_[at] < lowest) {
        best = at;
        lowest = usage_[at];
      }
      if (usage_[at] > 0) --usage_[at];
      if (usage_[at] == 0 || at == sweep_) break;
    }
    sweep_ = at;
    return best;
  }

  std::array<std::int16_t, kTable> parent_{};
  std::array<unsigned char, kTable> byte_{};
  std::array<unsigned char, kTable> usage_{};
  std::array<bool, kRing> ring_{};
  unsigned ring_pos_ = 0, strings_ = 0;
  unsigned size_ = kReserved, bits_ = 1, bump_ = 2, sweep_ = kReserved;
  bool flagged_ = true;
  int prev_ = -1;
};

}  // namespace

std::expected<void, std::string> pak_crushed_decode(const ByteSource& in, const ByteSink& out, const std::string& entry) {
  auto damaged = [&](const char* why) { return detail::packed_damage(entry, why); };
  auto reader = std::make_unique<detail::PullReader>(in);
  auto state = std::make_unique<Crusher>();
  std::vector<char> text;
  text.reserve(kTable + 1);
  std::vector<char> pending;
  pending.reserve(1 << 16);
  for (;;) {
    auto code = state->read(*reader);
    if (!code) return std::unexpected(code.error());
    if (reader->overrun()) return damaged("it ends before its end code");
    if (*code == kEnd) break;
    if (*code >= kTable || *code > state->size() || (*code == state->size() && state->previous() < 0))
      return damaged("a code not yet in the table");
    // When a code is the one being defined, its string is built on the previous code's chain, so
    // that chain is the one marked.
    unsigned used = *code < state->size() ? *code : static_cast<unsigned>(state->previous());
    if (!state->mark_used(used)) return damaged("a looping code");
    state->note(*code >= 256);
    if (!state->spell(*code, text)) return damaged("a looping code");
    // The string was collected from its last byte back to its first.
    for (auto it = text.rbegin(); it != text.rend(); ++it) pending.push_back(*it);
    state->add(*code, static_cast<unsigned char>(text.back()));
    // Flushing 8192 bytes short of the reserve leaves room for the longest string a code can
    // spell.
    if (pending.size() >= (1 << 16) - kTable) {
      if (auto w = out(std::span<const char>(pending)); !w) return w;
      pending.clear();
    }
  }
  if (pending.empty()) return {};
  return out(std::span<const char>(pending));
}

}  // namespace qlb::codecs
