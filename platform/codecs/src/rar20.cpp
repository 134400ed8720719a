// RAR 2.0 (UNP_VER 20 and 26): LZ with three Huffman tables sent as differences
// from the previous ones, a four-entry distance ring, and audio blocks in which each
// of up to four interleaved channels has its own table of prediction errors and an
// adaptive linear predictor. There is no end mark: a file ends at its declared size,
// and a table switch that follows it belongs to the next file of a solid run.
#include "rar20.hpp"

#include <array>
#include <cstdlib>

#include "rar_lz_base.hpp"

namespace qlb::codecs::detail {
namespace {

// Main symbols: 0 to 255 literals, 256 repeats the last match, 257 to 260 the distance cache, 261
// to 268 two-byte matches, 269 a table switch, 270 to 297 long matches.
constexpr unsigned kMainSymbols = 298;
constexpr unsigned kDistSymbols = 48;
constexpr unsigned kLengthSymbols = 28;
constexpr unsigned kAudioSymbols = 257;
constexpr unsigned kPrecodeSymbols = 19;
constexpr unsigned kMaxChannels = 4;
// Sized for four audio tables (1028 lengths), more than the 374 of the LZ tables.
constexpr unsigned kTableSize = kAudioSymbols * kMaxChannels;

// A length slot gives its base plus kLengthBits extra bits: slot 9 gives 10 or 11 before the
// per-kind addition.
constexpr std::array<std::uint8_t, 28> kLengthBase = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  12,  14,  16, 20,
                                                      24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr std::array<std::uint8_t, 28> kLengthBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Two-byte match distances: slot 3 gives 16 + 1 plus four bits, so 17 to 32.
constexpr std::array<std::uint8_t, 8> kShortBase = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::array<std::uint8_t, 8> kShortBits = {2, 2, 3, 4, 5, 6, 6, 6};

// Four slots without extra bits, then two for each count up to 15 and fourteen
// with 16, reaching 1 MiB.
constexpr std::uint8_t kDistCounts[] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14};
constexpr detail::RarDistanceSlots<kDistSymbols> kDist(kDistCounts);

constexpr std::size_t kStepBytes = 4096;

// One channel's predictor: the last byte, its last four deltas, five weights (the
// fifth for the delta of the channel decoded just before), and the error sums that
// decide every 32 bytes which weight to nudge.
struct AudioChannel {
  // k[0] to k[3] weight d[0] to d[3] and k[4] the cross-channel delta; dif[0] sums the error with
  // no weight change, dif[1] to dif[8] pair up for k[0] to k[3], dif[9] and dif[10] for k[4].
  int k[5] = {};
  int d[4] = {};
  int last_delta = 0;
  unsigned last_char = 0;
  unsigned count = 0;
  std::array<unsigned, 11> dif{};
};

// One RAR 2.0 stream: each step() emits one byte, performs one match or reads one set of tables,
// and tables and predictors stay across the files of a solid run.
class Rar20Decoder final : public RarLzBase {
 public:
  using RarLzBase::RarLzBase;

 private:
  void reset_stream() override {
    audio_block_ = false;
    channels_ = 1;
    cur_channel_ = 0;
    channel_delta_ = 0;
    for (auto& c : audio_) c = AudioChannel{};
    old_lengths_.fill(0);
    old_dist_.fill(0);
    old_dist_ptr_ = 0;
    last_dist_ = 0;
    last_length_ = 0;
    tables_read_ = false;
  }

  // A solid file reuses the tables already read; a stream that has read none must start with them.
  void begin_file() override { need_tables_ = !tables_read_; }
  std::size_t step_bytes() const override { return kStepBytes; }

  // A table switch right after the last byte is read now, so that the next file of
  // a solid run starts with it; anything else is left alone.
  std::expected<bool, std::string> after_last_byte() override {
    if (bits_.remaining() < 5 * 8) return true;
    // The stage mark and bit offset let a symbol that is not a switch be put back unread.
    std::size_t mark = stage_.mark();
    unsigned bit = bits_.bit_offset();
    int sym = audio_block_ ? audio_tables_[cur_channel_].decode(bits_) : main_.decode(bits_);
    // 256 in an audio table and 269 in the main table are the table switches.
    if (sym == (audio_block_ ? 256 : 269)) {
      if (auto r = read_tables(); !r) return std::unexpected(r.error());
    } else {
      stage_.rewind(mark);
      bits_.set_bit_offset(bit);
    }
    return true;
  }

  std::expected<RarProgress, std::string> step() override {
    if (need_tables_) {
      if (auto r = read_tables(); !r) return std::unexpected(r.error());
      need_tables_ = false;
      return RarProgress::go_on;
    }
    if (audio_block_) {
      // Each channel decodes with its own table, and the channels take turns byte by byte.
      int sym = audio_tables_[cur_channel_].decode(bits_);
      if (sym < 0) return rar_damaged("invalid code");
      if (sym == 256) {
        need_tables_ = true;
        return RarProgress::go_on;
      }
      window_.put(decode_audio(static_cast<unsigned>(sym)));
      if (++cur_channel_ == channels_) cur_channel_ = 0;
      return RarProgress::go_on;
    }
    int sym = main_.decode(bits_);
    if (sym < 0) return rar_damaged("invalid code");
    if (sym < 256) {
      window_.put(static_cast<std::uint8_t>(sym));
      return RarProgress::go_on;
    }
    if (sym > 269) {
      sym -= 270;
      // Symbols 270 to 297 give slot length plus 3: 279 is slot 9, so 13 or 14, then one more at
      // distance 0x2000 and another at 0x40000.
      std::uint32_t length = kLengthBase[sym] + 3u + bits_.bits(kLengthBits[sym]);
      int ds = dist_.decode(bits_);
      if (ds < 0) return rar_damaged("invalid code");
      // Slot base plus its extra bits plus 1, so slot 0 is distance 1.
      std::uint32_t distance = kDist.base[ds] + 1u + bits_.bits(kDist.bits[ds]);
      if (distance >= 0x2000) {
        ++length;
        if (distance >= 0x40000) ++length;
      }
      copy(length, distance);
      return RarProgress::go_on;
    }
    if (sym == 269) {
      need_tables_ = true;
      return RarProgress::go_on;
    }
    if (sym == 256) {
      copy(last_length_, last_dist_);
      return RarProgress::go_on;
    }
    if (sym < 261) {
      // old_dist_ptr_ is post-incremented, so 257 takes the newest distance and 260 the oldest;
      // copy() then makes it the newest again.
      std::uint32_t distance = old_dist_[(old_dist_ptr_ - static_cast<unsigned>(sym - 256)) & 3];
      int ls = length_.decode(bits_);
      if (ls < 0) return rar_damaged("invalid code");
      std::uint32_t length = kLengthBase[ls] + 2u + bits_.bits(kLengthBits[ls]);
      // These lengths start at 2 and grow by one at each of 0x101, 0x2000 and 0x40000.
      if (distance >= 0x101) {
        ++length;
        if (distance >= 0x2000) {
          ++length;
          if (distance >= 0x40000) ++length;
        }
      }
      copy(length, distance);
      return RarProgress::go_on;
    }
    unsigned idx = static_cast<unsigned>(sym - 261);
    // Symbols 261 to 268: two bytes at a short distance.
    copy(2, kShortBase[idx] + 1u + bits_.bits(kShortBits[idx]));
    return RarProgress::go_on;
  }

  // Every match, repeats included, goes into the ring and becomes the last match.
  void copy(std::uint32_t length, std::uint32_t distance) {
    old_dist_[old_dist_ptr_++ & 3] = distance;
    last_dist_ = distance;
    last_length_ = length;
    window_.copy(length, distance);
  }

  RarStatus read_tables() {
    // Top bit marks an audio block; without the next bit the deltas apply to zeros rather than to
    // the previous table.
    std::uint32_t head = bits_.peek16();
    audio_block_ = (head & 0x8000) != 0;
    if ((head & 0x4000) == 0) old_lengths_.fill(0);
    bits_.drop(2);
    unsigned size = kMainSymbols + kDistSymbols + kLengthSymbols;
    if (audio_block_) {
      // One to four channels; a channel index beyond the new count restarts at 0.
      channels_ = bits_.bits(2) + 1;
      if (cur_channel_ >= channels_) cur_channel_ = 0;
      size = kAudioSymbols * channels_;
    }
    std::array<std::uint8_t, kPrecodeSymbols> pre{};
    // Nineteen 4-bit lengths build the precode that describes the table.
    for (auto& l : pre) l = static_cast<std::uint8_t>(bits_.bits(4));
    if (!precode_.build(pre)) return rar_damaged("its code table is invalid");
    std::array<std::uint8_t, kTableSize> lengths{};
    for (unsigned i = 0; i < size;) {
      int sym = precode_.decode(bits_);
      if (sym < 0) return rar_damaged("its code table is invalid");
      if (sym < 16) {
        // Deltas mod 16: old 14 and symbol 5 give 3.
        lengths[i] = static_cast<std::uint8_t>((sym + old_lengths_[i]) & 0x0F);
        ++i;
      } else if (sym == 16) {
        if (i == 0) return rar_damaged("its code table is invalid");
        // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, 18 writes 11 to
        // 138; every run stops at the table's end.
        for (unsigned n = bits_.bits(2) + 3; n > 0 && i < size; --n, ++i) lengths[i] = lengths[i - 1];
      } else {
        unsigned n = sym == 17 ? bits_.bits(3) + 3 : bits_.bits(7) + 11;
        for (; n > 0 && i < size; --n) lengths[i++] = 0;
      }
    }
    // Checked once for the whole table, since reads past the end give zeros.
    if (stage_.overrun()) return rar_damaged("it ends too early");
    auto table = std::span(lengths);
    if (audio_block_) {
      // Each channel takes its own 257 lengths in turn.
      for (unsigned c = 0; c < channels_; ++c)
        if (!audio_tables_[c].build(table.subspan(c * kAudioSymbols, kAudioSymbols)))
          return rar_damaged("its code table is invalid");
    } else if (!main_.build(table.first(kMainSymbols)) || !dist_.build(table.subspan(kMainSymbols, kDistSymbols)) ||
               !length_.build(table.subspan(kMainSymbols + kDistSymbols, kLengthSymbols))) {
      return rar_damaged("its code table is invalid");
    }
    // The base of the next delta-coded table.
    old_lengths_ = lengths;
    tables_read_ = true;
    return {};
  }

  // Predicts eight times the last byte plus weights times deltas, divided by 8 and kept to a byte,
  // and subtracts the decoded symbol mod 256.
  std::uint8_t decode_audio(unsigned delta) {
    AudioChannel& v = audio_[cur_channel_];
    ++v.count;
    v.d[3] = v.d[2];
    v.d[2] = v.d[1];
    v.d[1] = v.last_delta - v.d[0];
    v.d[0] = v.last_delta;
    int predicted = 8 * static_cast<int>(v.last_char) + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] +
                    v.k[3] * v.d[3] + v.k[4] * channel_delta_;
    unsigned p = (static_cast<unsigned>(predicted) >> 3) & 0xFF;
    // Last byte 100 with zero weights predicts 100, and symbol 3 gives 97.
    unsigned ch = (p - delta) & 0xFF;
    // The symbol as a signed error times 8; each dif entry sums the error that a weight one step
    // off would have left.
    int e = static_cast<std::int8_t>(delta) * 8;
    v.dif[0] += static_cast<unsigned>(std::abs(e));
    for (unsigned j = 0; j < 4; ++j) {
      v.dif[1 + 2 * j] += static_cast<unsigned>(std::abs(e - v.d[j]));
      v.dif[2 + 2 * j] += static_cast<unsigned>(std::abs(e + v.d[j]));
    }
    v.dif[9] += static_cast<unsigned>(std::abs(e - channel_delta_));
    v.dif[10] += static_cast<unsigned>(std::abs(e + channel_delta_));
    // The new delta also becomes the cross-channel delta for the next channel's prediction.
    channel_delta_ = v.last_delta = static_cast<std::int8_t>(ch - v.last_char);
    v.last_char = ch;
    // Every 32 bytes the smallest error sum picks the weight to move, and all sums restart.
    if ((v.count & 0x1F) == 0) {
      unsigned min_dif = v.dif[0], best = 0;
      v.dif[0] = 0;
      for (unsigned j = 1; j < v.dif.size(); ++j) {
        if (v.dif[j] < min_dif) {
          min_dif = v.dif[j];
          best = j;
        }
        v.dif[j] = 0;
      }
      // Odd entries measured the error with the weight one lower, even ones one
      // higher; weights stay within -17 and 16.
      if (best != 0) {
        int& k = v.k[(best - 1) / 2];
        if (best % 2 == 1) {
          if (k >= -16) --k;
        } else if (k < 16) {
          ++k;
        }
      }
    }
    return static_cast<std::uint8_t>(ch);
  }

  bool need_tables_ = true;
  bool tables_read_ = false;
  RarHuffman precode_, main_, dist_, length_;
  std::array<RarHuffman, kMaxChannels> audio_tables_;
  std::array<std::uint8_t, kTableSize> old_lengths_{};
  std::array<std::uint32_t, 4> old_dist_{};
  unsigned old_dist_ptr_ = 0;
  std::uint32_t last_dist_ = 0;
  std::uint32_t last_length_ = 0;

  bool audio_block_ = false;
  unsigned channels_ = 1;
  unsigned cur_channel_ = 0;
  // The last delta of whichever channel decoded most recently, weighted by k[4].
  int channel_delta_ = 0;
  std::array<AudioChannel, kMaxChannels> audio_;
};

}  // namespace

std::expected<std::unique_ptr<RarDecoder>, std::string> make_rar20_decoder(std::uint32_t dictionary_size,
                                                                           std::uint64_t memory_limit) {
  return make_windowed_rar_decoder<Rar20Decoder>(dictionary_size, memory_limit);
}

}  // namespace qlb::codecs::detail
