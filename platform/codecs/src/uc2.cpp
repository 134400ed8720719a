// UC2's blocks. Every block may bring new code lengths: a small code over 15
// values is sent first, then one value per symbol that is present in the block
// (byte values below 32 other than tab, line feed, form feed and carriage return,
// and those from 128, may be left out as a group), each value picking the new
// length from the lengths nearest the previous block's one, with a repeat value
// for runs. A block that brings none uses the fixed default lengths.
#include "quillbark/codecs/uc2.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "lz_window.hpp"
#include "lzh_code.hpp"
#include "pull_reader.hpp"

namespace qlb::codecs {
namespace {

constexpr unsigned kWindowBits = 16;
constexpr unsigned kLiterals = 256;
constexpr unsigned kDistanceCodes = 60;
constexpr unsigned kMainSymbols = kLiterals + kDistanceCodes;
constexpr unsigned kLengthCodes = 28;
constexpr unsigned kSymbols = kMainSymbols + kLengthCodes;
constexpr unsigned kLengthValues = 15;
constexpr unsigned kRepeatValue = 14;
constexpr unsigned kUnused = 14;  // the length a value picks for a symbol the block does not use
constexpr unsigned kEndOfBlock = 64001;

using Lengths = std::array<unsigned char, kSymbols>;

constexpr Lengths make_default_lengths() {
  constexpr std::array<std::pair<unsigned, unsigned char>, 22> runs = {{{10, 9}, {1, 7},  {1, 9},   {1, 7},  {19, 9}, {1, 7},
                                                                       {13, 8}, {1, 7},  {11, 8},  {1, 7},  {33, 8}, {1, 7},
                                                                       {35, 8}, {128, 10}, {16, 6}, {12, 7}, {6, 8}, {10, 9},
                                                                       {16, 10}, {9, 4}, {9, 5},   {10, 6}}};
  Lengths lengths{};
  unsigned at = 0;
  for (auto [count, length] : runs)
    for (unsigned k = 0; k < count; ++k) lengths[at++] = length;
  return lengths;
}
constexpr Lengths kDefaultLengths = make_default_lengths();

// Distance codes come in four tiers of 15, each tier a base, a step and extra bits.
struct Tier {
  unsigned base, step, extra;
};
constexpr std::array<Tier, 4> kDistanceTiers = {{{1, 1, 0}, {16, 16, 4}, {256, 256, 8}, {4096, 4096, 12}}};

struct LengthCode {
  unsigned base, extra;
};
constexpr std::array<LengthCode, kLengthCodes> make_length_codes() {
  std::array<LengthCode, kLengthCodes> codes{};
  for (unsigned k = 0; k < 8; ++k) {
    codes[k] = {3 + k, 0};
    codes[8 + k] = {11 + 2 * k, 1};
    codes[16 + k] = {27 + 8 * k, 3};
  }
  codes[24] = {91, 6};
  codes[25] = {155, 9};
  codes[26] = {667, 11};
  codes[27] = {2715, 15};
  return codes;
}
constexpr auto kLengthCodeTable = make_length_codes();

// The byte values a block may leave out: `group` 0 is the control bytes a text
// seldom holds, 1 the upper half.
bool optional_in_group(unsigned symbol, unsigned group) {
  if (group == 0) return symbol < 32 && symbol != 9 && symbol != 10 && symbol != 12 && symbol != 13;
  return symbol >= 128 && symbol < kLiterals;
}

// The value-th entry of p, p-1, p+1, p-2, p+2, ... kept within 1 to 14.
unsigned changed_length(unsigned previous, unsigned value) {
  const int p = previous == 0 ? static_cast<int>(kUnused) : static_cast<int>(previous);
  if (value == 0) return static_cast<unsigned>(p);
  unsigned seen = 0;
  for (int step = 1; step < static_cast<int>(kUnused); ++step) {
    for (int candidate : {p - step, p + step}) {
      if (candidate < 1 || candidate > static_cast<int>(kUnused)) continue;
      if (++seen == value) return static_cast<unsigned>(candidate);
    }
  }
  return 0;  // not reached: the 14 values cover 1 to 14 from any start
}

// Packed bytes come in little-endian 16-bit words read from their top bit down,
// which is the byte stream with each pair swapped, read most significant bit first.
class WordSwap {
 public:
  explicit WordSwap(const ByteSource& in) : in_(in) {}

  std::expected<std::size_t, std::string> operator()(std::span<unsigned char> into) {
    std::size_t have = 0;
    if (pending_) {
      into[have++] = *pending_;
      pending_.reset();
    }
    for (;;) {
      auto got = in_(into.subspan(have));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) {
        if (have % 2 != 0) into[have++] = 0;  // a last odd byte is the low half of a word
        break;
      }
      have += *got;
      if (have >= 2) break;
    }
    if (have % 2 != 0) pending_ = into[--have];
    for (std::size_t k = 0; k + 1 < have; k += 2) std::swap(into[k], into[k + 1]);
    return have;
  }

 private:
  const ByteSource& in_;
  std::optional<unsigned char> pending_;
};

class Uc2Decoder {
 public:
  Uc2Decoder(const ByteSource& in, const ByteSink& out, const Uc2History& history, std::uint64_t limit,
             std::vector<unsigned char>* unknown_out)
      : swap_(in), swapped_([this](std::span<unsigned char> into) { return swap_(into); }), r_(swapped_),
        window_(out, kWindowBits, limit, '\0'), limit_(limit), unknown_out_(unknown_out) {
    auto bytes = history.bytes;
    auto unknown = history.unknown.size() == bytes.size() ? history.unknown : std::span<const unsigned char>();
    if (bytes.size() > window_.capacity()) {
      if (!unknown.empty()) unknown = unknown.last(window_.capacity());
      bytes = bytes.last(window_.capacity());
    }
    const auto start = static_cast<unsigned>(window_.capacity() - bytes.size());
    for (std::size_t k = 0; k < bytes.size(); ++k) window_.at(start + static_cast<unsigned>(k)) = static_cast<char>(bytes[k]);
    tracking_ = history.unknown_before || unknown_out != nullptr ||
                std::any_of(unknown.begin(), unknown.end(), [](unsigned char u) { return u != 0; });
    if (tracking_) {
      unknown_.assign(window_.capacity(), history.unknown_before ? 1 : 0);
      for (std::size_t k = 0; k < bytes.size(); ++k) unknown_[start + k] = unknown.empty() ? 0 : (unknown[k] != 0);
    }
  }

  std::expected<void, std::string> run() {
    for (;;) {
      auto more = bits(1);
      if (!more) return std::unexpected(more.error());
      if (*more == 0) break;
      if (auto read = read_lengths(); !read) return read;
      if (auto block = decode_block(); !block) return block;
    }
    return window_.flush();
  }

 private:
  static std::unexpected<std::string> damaged(const char* why) {
    return std::unexpected(std::string("damaged data (") + why + ")");
  }

  std::expected<unsigned, std::string> bits(unsigned n) {
    auto v = r_.bits_msb(n);
    if (v && r_.overrun()) return damaged("it ends early");
    return v;
  }

  std::expected<unsigned, std::string> symbol(const detail::LzhCode& code) {
    auto s = detail::decode_lzh(r_, code);
    if (!s) return std::unexpected(s.error());
    if (r_.overrun()) return damaged("it ends early");
    if (!*s) return damaged("a code no table holds");
    return **s;
  }

  std::expected<void, std::string> read_lengths() {
    auto changed = bits(1);
    if (!changed) return std::unexpected(changed.error());
    Lengths lengths{};
    if (*changed == 0) {
      lengths = kDefaultLengths;
    } else {
      auto groups = bits(2);
      if (!groups) return std::unexpected(groups.error());
      std::vector<unsigned char> value_lengths(kLengthValues);
      for (auto& l : value_lengths) {
        auto v = bits(3);
        if (!v) return std::unexpected(v.error());
        l = static_cast<unsigned char>(*v);
      }
      detail::LzhCode value_code;
      if (!detail::build_lzh_code(value_code, value_lengths)) return damaged("a code table that cannot be built");
      std::vector<unsigned> present;
      for (unsigned s = 0; s < kSymbols; ++s) {
        const bool left_out = (optional_in_group(s, 0) && (*groups & 1) == 0) || (optional_in_group(s, 1) && (*groups & 2) == 0);
        if (!left_out) present.push_back(s);
      }
      std::vector<unsigned> values;
      values.reserve(present.size());
      unsigned last = 0;
      while (values.size() < present.size()) {
        auto v = symbol(value_code);
        if (!v) return std::unexpected(v.error());
        if (*v != kRepeatValue) {
          values.push_back(last = *v);
          continue;
        }
        auto run = symbol(value_code);
        if (!run) return std::unexpected(run.error());
        const std::size_t count = *run + 5;
        if (count > present.size() - values.size()) return damaged("a run of code lengths past the last symbol");
        values.insert(values.end(), count, last);
      }
      for (std::size_t k = 0; k < present.size(); ++k) {
        const unsigned length = changed_length(lengths_[present[k]], values[k]);
        lengths[present[k]] = static_cast<unsigned char>(length == kUnused ? 0 : length);
      }
    }
    lengths_ = lengths;
    const std::vector<unsigned char> main(lengths.begin(), lengths.begin() + kMainSymbols);
    const std::vector<unsigned char> length(lengths.begin() + kMainSymbols, lengths.end());
    if (!detail::build_lzh_code(main_, main) || !detail::build_lzh_code(length_, length))
      return damaged("a code table that cannot be built");
    return {};
  }

  std::expected<void, std::string> decode_block() {
    for (;;) {
      auto s = symbol(main_);
      if (!s) return std::unexpected(s.error());
      if (*s < kLiterals) {
        if (window_.full()) return too_long();
        if (tracking_) mark_known();
        if (auto put = window_.put(static_cast<char>(*s)); !put) return put;
        continue;
      }
      const unsigned code = *s - kLiterals;
      const Tier& tier = kDistanceTiers[code / 15];
      auto extra = bits(tier.extra);
      if (!extra) return std::unexpected(extra.error());
      const unsigned distance = tier.base + tier.step * (code % 15) + *extra;
      auto l = symbol(length_);
      if (!l) return std::unexpected(l.error());
      if (distance == kEndOfBlock) return {};
      const LengthCode& lc = kLengthCodeTable[*l];
      auto more = bits(lc.extra);
      if (!more) return std::unexpected(more.error());
      const unsigned length = lc.base + *more;
      if (length > limit_ - window_.done()) return too_long();
      if (tracking_) {
        if (auto marked = copy_marks(distance, length); !marked) return marked;
      }
      if (auto copied = window_.copy_back(distance - 1, length); !copied) return copied;
    }
  }

  void mark_known() {
    unknown_[window_.position()] = 0;
    if (unknown_out_) unknown_out_->push_back(0);
  }

  // Carries the unknown flags along a match, front to back as the bytes are copied
  // (a match may overlap what it writes).
  std::expected<void, std::string> copy_marks(unsigned distance, unsigned length) {
    const std::size_t mask = unknown_.size() - 1;
    const std::size_t at = window_.position();
    for (std::size_t k = 0; k < length; ++k) {
      const unsigned char u = unknown_[(at + k - distance) & mask];
      if (u != 0 && !unknown_out_) return std::unexpected(std::string(kUc2UnknownHistory));
      unknown_[(at + k) & mask] = u;
      if (unknown_out_) unknown_out_->push_back(u);
    }
    return {};
  }

  std::unexpected<std::string> too_long() const {
    return std::unexpected("damaged data (it unpacks to more than " + std::to_string(limit_) + " bytes)");
  }

  WordSwap swap_;
  ByteSource swapped_;
  detail::PullReader r_;
  detail::LzWindow window_;
  std::uint64_t limit_;
  std::vector<unsigned char>* unknown_out_;
  bool tracking_ = false;
  std::vector<unsigned char> unknown_;  // beside the window: 1 where its byte is not known
  Lengths lengths_ = kDefaultLengths;
  detail::LzhCode main_, length_;
};

}  // namespace

std::expected<void, std::string> uc2_decode(const ByteSource& in, const ByteSink& out, const Uc2History& history,
                                            std::uint64_t limit, std::vector<unsigned char>* unknown_out) {
  // The decoder holds a 64 KiB read buffer and the window; keep it off the stack.
  auto decoder = std::make_unique<Uc2Decoder>(in, out, history, limit, unknown_out);
  return decoder->run();
}

}  // namespace qlb::codecs
