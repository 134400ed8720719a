// RAR 2.9/3.x: a stream of blocks, each opening with a bit that says PPMd or LZ.
// LZ blocks carry four Huffman tables (sent as differences from the previous ones)
// and a four-entry distance cache; PPMd blocks code bytes with an escape byte that
// introduces matches, filters and the block's end. Either kind may define a filter
// over a stretch of output still to come; that stretch is held back until it is
// complete, rewritten by the filter and only then handed out.
#include "rar29.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "input_stage.hpp"
#include "ppmd7_model.hpp"
#include "quillbark/common/format.hpp"
#include "rar_bits.hpp"
#include "rar_filters.hpp"
#include "rar_lz_base.hpp"
#include "rar_window.hpp"

namespace qlb::codecs::detail {
namespace {

// Main symbols: 0 to 255 literals, 256 ends a block or the stream, 257 a filter record, 258
// repeats the last match, 259 to 262 the distance cache, 263 to 270 two-byte matches, 271 to 298
// long matches.
constexpr unsigned kMainSymbols = 299;
constexpr unsigned kDistSymbols = 60;
constexpr unsigned kLowDistSymbols = 17;
constexpr unsigned kLengthSymbols = 28;
// 404 lengths in one delta-coded description, split in order into the main, distance, low-distance
// and length codes.
constexpr unsigned kTableSize = kMainSymbols + kDistSymbols + kLowDistSymbols + kLengthSymbols;
// Precode symbols 0 to 15 are length deltas, 16 and 17 repeat the previous length, 18 and 19 write
// zeros.
constexpr unsigned kPrecodeSymbols = 20;

constexpr std::array<std::uint8_t, 28> kLengthBase = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  12,  14,  16, 20,
                                                      24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr std::array<std::uint8_t, 28> kLengthBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::array<std::uint8_t, 8> kShortBase = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::array<std::uint8_t, 8> kShortBits = {2, 2, 3, 4, 5, 6, 6, 6};

// How many slots have 0, 1, 2, ... extra bits: four with none, two each up to 15,
// fourteen with 16 and twelve with 18, reaching 4 MiB.
constexpr std::uint8_t kDistCounts[] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
// The base and extra-bit count of each of the 60 distance slots, built from kDistCounts.
constexpr detail::RarDistanceSlots<kDistSymbols> kDist(kDistCounts);

// Enough staged input for any one LZ step: a symbol with its extra bits, or a whole
// table description. Filter records are longer and check for themselves.
constexpr std::size_t kLzStepBytes = 4096;
// Enough for one PPMd byte: a few bytes per context it escapes from.
constexpr std::size_t kPpmStepBytes = 1024;
// Caps both the stored programs and the waiting filters, so damaged data ends in an error instead
// of growing them.
constexpr std::size_t kMaxFilters = 8192;
// After its declared size a file's stream should end at once; a little slack for
// writers that stop a symbol late.
constexpr std::uint64_t kTrailSlack = 4096;

std::unexpected<std::string> damaged(std::string_view why) { return rar_damaged(why); }

using Status = RarStatus;
using Progress = RarProgress;

// One RAR 2.9 stream: step() decodes into window_, and hand_out() passes window bytes on, holding
// back each filtered block until it is decoded and run through its filters.
class Rar29Decoder final : public RarLzBase {
 public:
  using RarLzBase::RarLzBase;

 private:
  void begin_file() override {
    // A new file starts with no filtered bytes buffered.
    filtered_.clear();
    filtered_pos_ = 0;
    // A solid file goes on with the tables of the one before unless that one
    // ended asking for new ones.
    need_tables_ = !tables_read_;
  }

  // PPMd steps stage less input, but a pending table read gets the LZ amount, since it may open an
  // LZ block.
  std::size_t step_bytes() const override { return ppm_block_ && !need_tables_ ? kPpmStepBytes : kLzStepBytes; }

  // The file is whole: only its end mark may follow.
  std::expected<bool, std::string> after_last_byte() override {
    // True once the input has ended with fewer than 8 left in bits_, or once the window has run
    // kTrailSlack past the declared end.
    return (stage_.ended() && bits_.remaining() < 8) || window_.pos() >= file_end_ + kTrailSlack;
  }

  void reset_stream() override {
    old_dist_.fill(0);
    last_length_ = 0;
    prev_low_dist_ = 0;
    low_dist_repeats_ = 0;
    old_lengths_.fill(0);
    tables_read_ = false;
    ppm_block_ = false;
    ppm_valid_ = false;
    // 2 is the PPMd escape byte until a block header sets another.
    esc_char_ = 2;
    // Filter programs and waiting filters belong to the stream, not to one file.
    programs_.clear();
    last_program_ = 0;
    pending_.clear();
    ppm_state_ = PpmState::normal;
  }

  // ---- output ----

  // Hands out decoded bytes up to the next filter block that is not complete yet,
  // running each filter as its block completes.
  Status hand_out(std::span<std::uint8_t> out, DecodeStep& step) override {
    // Each pass serves one source: bytes already filtered, the front filter's block once complete,
    // or raw window bytes up to the next filter's start.
    while (step.produced < out.size() && written_ < file_end_) {
      // Output never passes file_end_, whatever the window holds beyond it.
      std::size_t room = std::min<std::uint64_t>(out.size() - step.produced, file_end_ - written_);
      if (filtered_pos_ < filtered_.size()) {
        std::size_t n = std::min(room, filtered_.size() - filtered_pos_);
        std::memcpy(out.data() + step.produced, filtered_.data() + filtered_pos_, n);
        filtered_pos_ += n;
        step.produced += n;
        written_ += n;
        continue;
      }
      std::uint64_t limit = window_.pos();
      if (!pending_.empty()) {
        const PendingFilter& f = pending_.front();
        // A block starting before bytes already handed out can no longer be filtered.
        if (f.start < written_) return damaged("a filter starts inside data already written");
        if (f.start == written_) {
          // The block is not fully decoded yet: return what was produced and let decoding go on.
          if (window_.pos() < f.start + f.length) return {};
          if (auto r = run_filters(); !r) return r;
          continue;
        }
        // Raw bytes stop at the next filter's start, so none of its block leaves unfiltered.
        limit = std::min(limit, f.start);
      }
      // Nothing decoded beyond what was written yet.
      if (limit <= written_) return {};
      std::size_t n = std::min<std::uint64_t>(room, limit - written_);
      window_.read(written_, out.subspan(step.produced, n));
      step.produced += n;
      written_ += n;
    }
    return {};
  }

  // Runs the front filter over its block, and each following one defined over the
  // same block, on the result of the one before.
  Status run_filters() {
    PendingFilter f = pending_.front();
    pending_.pop_front();
    // The block is copied out, so filters rewrite a copy while the window keeps the unfiltered
    // bytes that later matches copy from.
    filtered_.resize(f.length);
    window_.read(f.start, filtered_);
    // Filters get the block's position relative to the start of the file.
    auto offset = static_cast<std::uint32_t>(f.start - file_start_);
    for (;;) {
      if (auto r = run_rar_filter(f.type, filtered_, f.registers, offset, scratch_); !r) return r;
      // A following filter joins the chain only when it starts at the same place and its length
      // equals filtered_.size() after the previous filter ran.
      if (pending_.empty() || pending_.front().start != f.start || pending_.front().length != filtered_.size()) break;
      f = pending_.front();
      pending_.pop_front();
    }
    // hand_out() now drains filtered_ from its start.
    filtered_pos_ = 0;
    return {};
  }

  // ---- decoding ----

  std::expected<Progress, std::string> step() override {
    if (need_tables_) {
      if (auto r = read_tables(); !r) return std::unexpected(r.error());
      need_tables_ = false;
      return Progress::go_on;
    }
    return ppm_block_ ? ppm_step() : lz_step();
  }

  Status read_tables() {
    // A table description always starts on a byte boundary.
    bits_.align();
    std::uint32_t head = bits_.peek16();
    // Top bit set: a PPMd block header instead of LZ tables.
    if (head & 0x8000) return start_ppm();
    ppm_block_ = false;
    low_dist_repeats_ = 0;
    prev_low_dist_ = 0;
    // Without bit 0x4000 the deltas apply to zeros rather than to the previous table.
    if ((head & 0x4000) == 0) old_lengths_.fill(0);
    bits_.drop(2);

    std::array<std::uint8_t, kPrecodeSymbols> pre{};
    for (unsigned i = 0; i < kPrecodeSymbols; ++i) {
      unsigned len = bits_.bits(4);
      // Length 15 is followed by a four-bit count: 0 means a real length 15, otherwise count + 2
      // zeros, so 15 then 3 gives five zero lengths.
      if (len == 15) {
        unsigned zeros = bits_.bits(4);
        if (zeros != 0) {
          for (unsigned z = 0; z < zeros + 2 && i < kPrecodeSymbols; ++z) pre[i++] = 0;
          // Undoes the loop's own increment, since the zero run already advanced i.
          --i;
          continue;
        }
      }
      pre[i] = static_cast<std::uint8_t>(len);
    }
    if (!precode_.build(pre)) return damaged("its code table is invalid");

    std::array<std::uint8_t, kTableSize> lengths{};
    for (unsigned i = 0; i < kTableSize;) {
      int sym = precode_.decode(bits_);
      if (sym < 0) return damaged("its code table is invalid");
      if (sym < 16) {
        // Deltas mod 16: previous 9 and symbol 10 give 3.
        lengths[i] = static_cast<std::uint8_t>((sym + old_lengths_[i]) & 0x0F);
        ++i;
      } else if (sym < 18) {
        if (i == 0) return damaged("its code table is invalid");
        // 16 repeats the previous length 3 to 10 times and 17 11 to 138 times; 18 and 19 write
        // zeros in the same ranges.
        unsigned n = sym == 16 ? bits_.bits(3) + 3 : bits_.bits(7) + 11;
        for (; n > 0 && i < kTableSize; --n, ++i) lengths[i] = lengths[i - 1];
      } else {
        unsigned n = sym == 18 ? bits_.bits(3) + 3 : bits_.bits(7) + 11;
        for (; n > 0 && i < kTableSize; --n) lengths[i++] = 0;
      }
    }
    // Checked once after the whole description, since reads past the end give zeros.
    if (stage_.overrun()) return damaged("it ends too early");
    auto table = std::span(lengths);
    if (!main_.build(table.first(kMainSymbols)) || !dist_.build(table.subspan(kMainSymbols, kDistSymbols)) ||
        !low_dist_.build(table.subspan(kMainSymbols + kDistSymbols, kLowDistSymbols)) ||
        !length_.build(table.subspan(kMainSymbols + kDistSymbols + kLowDistSymbols)))
      return damaged("its code table is invalid");
    // The base of the next delta-coded description.
    old_lengths_ = lengths;
    tables_read_ = true;
    return {};
  }

  Status start_ppm() {
    // Header flags: 0x20 starts a new model and brings a memory byte, 0x40 brings a new escape
    // byte, and the low five bits give the order.
    unsigned flags = stage_.next_byte();
    std::uint32_t mib = 0;
    if (flags & 0x20) mib = stage_.next_byte() + 1u;
    if (flags & 0x40) esc_char_ = stage_.next_byte();
    if (!ppm_range_.start(stage_) || stage_.overrun()) return damaged("it ends too early");
    if (flags & 0x20) {
      // Orders above 16 are stretched: low bits 17 make 18, stored as 16 + 2 * 3 = 22.
      unsigned order = (flags & 0x1F) + 1;
      if (order > 16) order = 16 + (order - 16) * 3;
      if (order < Ppmd7Model::kMinOrder) return damaged("its PPMd order is invalid");
      // The memory byte counts MiB minus one, so 0x0F asks for 16 MiB, which together with the
      // window must fit in the memory limit.
      std::uint64_t bytes = std::uint64_t{mib} << 20;
      if (bytes + window_.size() > memory_limit_)
        return std::unexpected(qlb::format("the PPMd model needs {} MiB, more than the memory limit of {} MiB", mib,
                                           memory_limit_ >> 20));
      // The model object is kept between blocks and only reallocated and reset when a new model
      // starts.
      if (!model_) model_ = std::make_unique<Ppmd7Model>();
      if (!model_->allocate(static_cast<std::uint32_t>(bytes)))
        return std::unexpected(qlb::format("not enough memory for the PPMd model ({} MiB)", mib));
      model_->init(order);
      ppm_valid_ = true;
    } else if (!ppm_valid_) {
      return damaged("a PPMd block continues a model that was never started");
    }
    ppm_block_ = true;
    ppm_state_ = PpmState::normal;
    return {};
  }

  std::expected<Progress, std::string> lz_step() {
    // Where this symbol starts, so lz_filter() can rewind to it.
    symbol_mark_ = stage_.mark();
    symbol_mark_bit_ = bits_.bit_offset();
    int sym = main_.decode(bits_);
    if (sym < 0) return damaged("invalid code");
    if (sym < 256) {
      window_.put(static_cast<std::uint8_t>(sym));
      return Progress::go_on;
    }
    if (sym >= 271) {
      sym -= 271;
      std::uint32_t length = kLengthBase[sym] + 3u + bits_.bits(kLengthBits[sym]);
      int ds = dist_.decode(bits_);
      if (ds < 0) return damaged("invalid code");
      std::uint32_t distance = kDist.base[ds] + 1;
      unsigned nbits = kDist.bits[ds];
      // Above slot 9 the low four bits come from low_dist_ and only the rest are raw: slot 10 has
      // four extra bits, all from low_dist_.
      if (ds > 9) {
        if (nbits > 4) distance += bits_.bits(nbits - 4) << 4;
        // While repeats remain, the previous low part is reused without reading a symbol.
        if (low_dist_repeats_ > 0) {
          --low_dist_repeats_;
          distance += prev_low_dist_;
        } else {
          int low = low_dist_.decode(bits_);
          if (low < 0) return damaged("invalid code");
          if (low == 16) {
            // The last low part, now and for the next fifteen distances.
            low_dist_repeats_ = 15;
            distance += prev_low_dist_;
          } else {
            distance += static_cast<std::uint32_t>(low);
            prev_low_dist_ = static_cast<std::uint32_t>(low);
          }
        }
      } else {
        distance += bits_.bits(nbits);
      }
      // Long matches grow by one at distance 0x2000 and by another at 0x40000.
      if (distance >= 0x2000) {
        ++length;
        if (distance >= 0x40000) ++length;
      }
      // The distance becomes the newest cache entry and the others shift back.
      push_distance(distance);
      last_length_ = length;
      window_.copy(length, distance);
      return Progress::go_on;
    }
    if (sym == 256) {
      // 256 then 1: new tables follow within the same file's stream.
      bool new_table = bits_.bits(1) != 0;
      if (new_table) {
        need_tables_ = true;
        return Progress::go_on;
      }
      // End of the file's stream; the next bit says whether the next file of a
      // solid run opens with new tables.
      tables_read_ = bits_.bits(1) == 0;
      stream_end_ = true;
      return Progress::stop;
    }
    if (sym == 257) return lz_filter();
    if (sym == 258) {
      // 258 repeats the last length at the newest distance, and does nothing before the first
      // match.
      if (last_length_ != 0) window_.copy(last_length_, old_dist_[0]);
      return Progress::go_on;
    }
    if (sym < 263) {
      unsigned idx = static_cast<unsigned>(sym - 259);
      std::uint32_t distance = old_dist_[idx];
      // A cache hit moves its entry to the front and shifts the ones before it back.
      for (unsigned i = idx; i > 0; --i) old_dist_[i] = old_dist_[i - 1];
      old_dist_[0] = distance;
      int ls = length_.decode(bits_);
      if (ls < 0) return damaged("invalid code");
      // Cache matches start at length 2 and get no distance-based additions.
      std::uint32_t length = kLengthBase[ls] + 2u + bits_.bits(kLengthBits[ls]);
      last_length_ = length;
      window_.copy(length, distance);
      return Progress::go_on;
    }
    unsigned idx = static_cast<unsigned>(sym - 263);
    // Symbols 263 to 270: two bytes at a short distance, added to the cache.
    std::uint32_t distance = kShortBase[idx] + 1u + bits_.bits(kShortBits[idx]);
    push_distance(distance);
    last_length_ = 2;
    window_.copy(2, distance);
    return Progress::go_on;
  }

  void push_distance(std::uint32_t d) {
    for (unsigned i = 3; i > 0; --i) old_dist_[i] = old_dist_[i - 1];
    old_dist_[0] = d;
  }

  // A filter record inside an LZ block: a flags byte whose low three bits give the
  // record's length (or say that one or two length bytes follow), then the record.
  std::expected<Progress, std::string> lz_filter() {
    unsigned first = bits_.bits(8);
    // Low three bits plus one: 1 to 6 is the length itself, 7 means a byte plus 7 follows, 8 a
    // 16-bit length.
    unsigned length = (first & 7) + 1;
    if (length == 7)
      length = bits_.bits(8) + 7;
    else if (length == 8)
      length = bits_.bits(16);
    if (length == 0) return damaged("an empty filter record");
    // The record must be staged whole unless input has ended; otherwise the step asks for input
    // and this symbol is decoded again.
    if (!stage_.ready(length + 8) && !stage_.ended()) {
      // Not all of the record is staged yet: decode its symbol again later.
      stage_.rewind(symbol_mark_);
      bits_.set_bit_offset(symbol_mark_bit_);
      return Progress::need_input;
    }
    std::vector<std::uint8_t> record(length);
    // Record bytes come through the bit reader, so they need not be byte-aligned.
    for (auto& b : record) b = static_cast<std::uint8_t>(bits_.bits(8));
    if (stage_.overrun()) return damaged("it ends too early");
    if (auto r = add_filter(first, record); !r) return std::unexpected(r.error());
    return Progress::go_on;
  }

  // ---- PPMd ----

  enum class PpmState { normal, escaped, filter_first, filter_length, filter_record, match, run };

  // One decoded byte per call, its meaning set by ppm_state_, so escape sequences span several
  // calls.
  std::expected<Progress, std::string> ppm_step() {
    int c = model_->decode_symbol(ppm_range_);
    if (c < 0) return damaged("invalid PPMd data");
    auto ch = static_cast<std::uint8_t>(c);
    switch (ppm_state_) {
      case PpmState::normal:
        if (ch == esc_char_)
          ppm_state_ = PpmState::escaped;
        else
          window_.put(ch);
        return Progress::go_on;
      case PpmState::escaped:
        ppm_state_ = PpmState::normal;
        switch (ch) {
          case 0:
            // Escape then 0: the PPMd block ends and a table description follows.
            need_tables_ = true;
            return Progress::go_on;
          case 2:
            stream_end_ = true;
            return Progress::stop;
          case 3:
            ppm_state_ = PpmState::filter_first;
            return Progress::go_on;
          case 4:
            ppm_bytes_.clear();
            ppm_state_ = PpmState::match;
            return Progress::go_on;
          case 5:
            ppm_state_ = PpmState::run;
            return Progress::go_on;
          // Any other byte after the escape outputs the escape byte itself and is dropped.
          default:
            window_.put(esc_char_);
            return Progress::go_on;
        }
      case PpmState::filter_first:
        filter_first_ = ch;
        ppm_bytes_.clear();
        // Same length rule as lz_filter(): 1 to 6 direct, 7 means one more byte plus 7, 8 two
        // length bytes.
        filter_length_ = (ch & 7) + 1u;
        if (filter_length_ >= 7) {
          ppm_state_ = PpmState::filter_length;
          return Progress::go_on;
        }
        ppm_state_ = PpmState::filter_record;
        return Progress::go_on;
      case PpmState::filter_length:
        ppm_bytes_.push_back(ch);
        if (filter_length_ == 7) {
          filter_length_ = ch + 7u;
        } else if (ppm_bytes_.size() < 2) {
          return Progress::go_on;
        } else {
          // The two length bytes are big-endian.
          filter_length_ = ppm_bytes_[0] * 256u + ppm_bytes_[1];
        }
        if (filter_length_ == 0) return damaged("an empty filter record");
        ppm_bytes_.clear();
        ppm_state_ = PpmState::filter_record;
        return Progress::go_on;
      case PpmState::filter_record:
        ppm_bytes_.push_back(ch);
        if (ppm_bytes_.size() < filter_length_) return Progress::go_on;
        ppm_state_ = PpmState::normal;
        if (auto r = add_filter(filter_first_, ppm_bytes_); !r) return std::unexpected(r.error());
        return Progress::go_on;
      case PpmState::match:
        ppm_bytes_.push_back(ch);
        if (ppm_bytes_.size() < 4) return Progress::go_on;
        ppm_state_ = PpmState::normal;
        // Three big-endian distance bytes plus 2 and a length byte plus 32: bytes 0, 1, 0, 5 copy
        // 37 bytes from distance 258.
        window_.copy(ppm_bytes_[3] + 32u,
                     (std::uint32_t{ppm_bytes_[0]} << 16 | std::uint32_t{ppm_bytes_[1]} << 8 | ppm_bytes_[2]) + 2);
        return Progress::go_on;
      case PpmState::run:
        ppm_state_ = PpmState::normal;
        // Distance 1 repeats the last byte ch + 4 times.
        window_.copy(ch + 4u, 1);
        return Progress::go_on;
    }
    return Progress::go_on;
  }

  // ---- filters ----

  struct Program {
    RarFilterType type;
    // Block length from the last record that gave one for this program; records without a length
    // reuse it.
    std::uint32_t last_length = 0;
  };
  struct PendingFilter {
    // Absolute window position, comparable with written_ and window_.pos().
    std::uint64_t start;
    std::uint32_t length;
    // Start values of the seven registers; add_filter() makes registers[4] equal the block length.
    std::array<std::uint32_t, 7> registers;
    RarFilterType type;
  };

  // A filter record: which program (a new one carries its code), where its block
  // starts counted from here, its length, optional start values for the registers.
  Status add_filter(unsigned first, std::span<const std::uint8_t> record) {
    RarSpanBits r(record);
    std::size_t num = last_program_;
    // 0x80 brings a program number: 0 drops all programs and waiting filters, n selects program n
    // - 1; without it the last program used is reused.
    if (first & 0x80) {
      std::uint32_t n = r.number();
      if (n == 0) {
        programs_.clear();
        pending_.clear();
        num = 0;
      } else {
        num = n - 1;
      }
    }
    if (num > programs_.size()) return damaged("a filter refers to a program never sent");
    // A number one past the stored programs introduces a new program whose code follows.
    bool new_program = num == programs_.size();
    if (new_program && programs_.size() >= kMaxFilters) return damaged("too many filter programs");
    if (pending_.size() >= kMaxFilters) return damaged("too many filters waiting");
    last_program_ = num;

    std::uint32_t start = r.number();
    // The start counts from the current window position, and 0x40 adds 258 to it.
    if (first & 0x40) start += 258;
    std::optional<std::uint32_t> length;
    if (first & 0x20) length = r.number();
    std::array<std::uint32_t, 7> regs{};
    if (first & 0x10) {
      // A seven-bit mask says which registers get a start value.
      unsigned mask = r.bits(7);
      for (unsigned i = 0; i < 7; ++i)
        if (mask & (1u << i)) regs[i] = r.number();
    }
    RarFilterType type{};
    if (new_program) {
      std::uint32_t size = r.number();
      if (size == 0 || size >= 0x10000 || size > r.bytes_left()) return damaged("a filter program is cut short");
      std::vector<std::uint8_t> code(size);
      for (auto& b : code) b = static_cast<std::uint8_t>(r.bits(8));
      // A new program's code must match one of the known filter types; anything else stops
      // decoding with an error.
      auto known = identify_rar_filter(code);
      if (!known) return std::unexpected(std::string("RAR data uses an unsupported filter (a custom RarVM program)"));
      type = *known;
      programs_.push_back({type, 0});
    } else {
      type = programs_[num].type;
    }
    if (r.overrun()) return damaged("a filter record is cut short");
    if (length) programs_[num].last_length = *length;
    std::uint32_t block = programs_[num].last_length;
    // Register 4 defaults to the block length and must equal it if given.
    if (regs[4] == 0) regs[4] = block;
    if (block == 0 || block > kRarFilterMemory || regs[4] != block) return damaged("a filter block has an impossible length");
    pending_.push_back({window_.pos() + start, block, regs, type});
    return {};
  }

  // Output of the last filter chain, drained by hand_out() from filtered_pos_.
  std::vector<std::uint8_t> filtered_;
  std::size_t filtered_pos_ = 0;
  // Working memory passed to each filter run.
  std::vector<std::uint8_t> scratch_;

  bool need_tables_ = true;
  bool tables_read_ = false;
  RarHuffman precode_, main_, dist_, low_dist_, length_;
  std::array<std::uint8_t, kTableSize> old_lengths_{};
  std::array<std::uint32_t, 4> old_dist_{};
  std::uint32_t last_length_ = 0;
  std::uint32_t prev_low_dist_ = 0;
  unsigned low_dist_repeats_ = 0;
  // Stage mark and bit offset at the start of the current LZ symbol.
  std::size_t symbol_mark_ = 0;
  unsigned symbol_mark_bit_ = 0;

  bool ppm_block_ = false;
  bool ppm_valid_ = false;
  std::uint8_t esc_char_ = 2;
  std::unique_ptr<Ppmd7Model> model_;
  PpmdRarRange ppm_range_;
  PpmState ppm_state_ = PpmState::normal;
  std::vector<std::uint8_t> ppm_bytes_;
  unsigned filter_first_ = 0;
  std::uint32_t filter_length_ = 0;

  std::vector<Program> programs_;
  // The program used by a record that gives no number.
  std::size_t last_program_ = 0;
  std::deque<PendingFilter> pending_;
};

}  // namespace

std::expected<std::unique_ptr<RarDecoder>, std::string> make_rar29_decoder(std::uint32_t dictionary_size,
                                                                           std::uint64_t memory_limit) {
  return make_windowed_rar_decoder<Rar29Decoder>(dictionary_size, memory_limit);
}

}  // namespace qlb::codecs::detail
