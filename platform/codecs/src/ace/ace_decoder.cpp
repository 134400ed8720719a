#include <algorithm>
#include <optional>
#include <vector>

#include "ace_bits.hpp"
#include "ace_exe_filter.hpp"
#include "ace_huffman.hpp"
#include "quillbark/codecs/ace.hpp"

namespace qlb::codecs {
namespace {

constexpr unsigned kMaxCodeWidth = 11;
constexpr unsigned kMainSymbols = 284;  // 256 literals, 4 history copies, 23 distance widths, the mode switch
constexpr unsigned kLengthSymbols = 255;
constexpr unsigned kModeSwitch = 283;
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::uint64_t kMask = AceDecoder::kWindowSize - 1;

enum Mode : std::uint8_t { kLz77 = 0, kDelta = 1, kExe = 2, kSound8 = 3, kPic = 7 };

struct ModeSwitch {
  std::uint8_t mode = kLz77;
  bool wide_calls = false;
  std::uint32_t delta_dist = 0;
  std::uint32_t delta_len = 0;
};

std::unexpected<std::string> damaged(const char* what) { return std::unexpected(std::string(what)); }

}  // namespace

struct AceDecoder::State {
  std::vector<std::uint8_t> window;
  std::uint64_t pos = 0;      // bytes ever written; the ring index is pos & kMask
  std::uint64_t history = 0;  // bytes a copy may reach back to

  void put(std::uint8_t byte) {
    window[pos & kMask] = byte;
    ++pos;
    if (history < kWindowSize) ++history;
  }
};

namespace {

// One compressed member: its own trees, distance history and modes over the
// shared window.
class MemberDecoder {
 public:
  MemberDecoder(AceDecoder::State& state, const AcePackedSource& source, const AceOutputSink& sink, std::uint64_t size)
      : s_(state), bits_(source), sink_(sink), size_(size) {}

  std::expected<void, std::string> lz77_only() {
    std::vector<std::uint8_t> piece;
    while (decoded_ < size_) {
      piece.clear();
      auto step = run(size_ - decoded_, piece, kPiece);
      if (!step) return std::unexpected(step.error());
      decoded_ += piece.size();
      if (*step) return damaged("damaged data (an ACE 1.0 stream switches modes)");
      if (auto sent = emit(piece); !sent) return sent;
    }
    return {};
  }

  std::expected<void, std::string> blocked() {
    ModeSwitch mode;
    std::vector<std::uint8_t> piece;  // starts with the bytes the EXE filter holds back
    std::uint8_t delta_sum = 0;
    while (decoded_ < size_) {
      if (mode.mode == kLz77 || mode.mode == kExe) {
        std::size_t carried = piece.size();
        auto step = run(size_ - decoded_, piece, kPiece);
        if (!step) return std::unexpected(step.error());
        decoded_ += piece.size() - carried;
        const bool run_end = step->has_value() || decoded_ == size_;
        std::size_t final_bytes = piece.size();
        if (mode.mode == kExe) final_bytes = exe_.process(piece, emitted_, mode.wide_calls, run_end);
        if (auto sent = emit(std::span(piece).first(final_bytes)); !sent) return sent;
        piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(final_bytes));
        if (*step) mode = **step;
      } else if (mode.mode == kDelta) {
        // Bytes the EXE filter still holds go out before the planes that follow them.
        if (auto sent = emit(piece); !sent) return sent;
        piece.clear();
        auto next = delta_block(mode, delta_sum);
        if (!next) return std::unexpected(next.error());
        if (*next) mode = **next;
      } else if (mode.mode >= kSound8 && mode.mode <= kPic) {
        return damaged("the ACE 2.0 sound and picture modes are not supported yet");
      } else {
        return damaged("damaged data (an unknown ACE 2.0 mode)");
      }
    }
    // The member is complete: bytes held back for an unfinished opcode are final.
    return emit(piece);
  }

 private:
  // LZ77 symbols into `into` until it holds `limit` bytes, `budget` more bytes
  // were decoded, or a mode switch is read (then returned).
  std::expected<std::optional<ModeSwitch>, std::string> run(std::uint64_t budget, std::vector<std::uint8_t>& into,
                                                             std::size_t limit) {
    while (into.size() < limit && budget > 0) {
      if (bits_.failed()) return std::unexpected(bits_.failure());
      if (symbols_left_ == 0) {
        auto main = ace::Tree::read(bits_, kMaxCodeWidth, kMainSymbols);
        if (!main) return std::unexpected(main.error());
        auto lengths = ace::Tree::read(bits_, kMaxCodeWidth, kLengthSymbols);
        if (!lengths) return std::unexpected(lengths.error());
        main_ = std::move(*main);
        lengths_ = std::move(*lengths);
        // A count of 0 never reaches 0 again when counted down: such a block runs on.
        symbols_left_ = bits_.read(15);
        if (symbols_left_ == 0) symbols_left_ = -1;
        continue;
      }
      --symbols_left_;
      std::uint16_t symbol = main_->decode(bits_);
      if (symbol == ace::Tree::kHole) return damaged("damaged data (an unknown code)");
      if (symbol < 256) {
        s_.put(static_cast<std::uint8_t>(symbol));
        into.push_back(static_cast<std::uint8_t>(symbol));
        --budget;
        continue;
      }
      if (symbol == kModeSwitch) return read_mode();
      if (symbol > kModeSwitch) return damaged("damaged data (an unknown code)");
      std::uint32_t distance = 0;
      std::uint32_t length = 0;
      if (symbol < 260) {
        std::uint16_t len = lengths_->decode(bits_);
        if (len == ace::Tree::kHole) return damaged("damaged data (an unknown length code)");
        unsigned k = symbol & 3;
        distance = recall(k);
        length = len + (k > 1 ? 3u : 2u);
      } else {
        unsigned width = symbol - 260;
        distance = width < 2 ? width : bits_.read(width - 1) + (1u << (width - 1));
        std::uint16_t len = lengths_->decode(bits_);
        if (len == ace::Tree::kHole) return damaged("damaged data (an unknown length code)");
        remember(distance);
        length = len + (distance <= 255 ? 2u : distance <= 8191 ? 3u : 4u);
      }
      if (bits_.failed()) return std::unexpected(bits_.failure());
      const std::uint64_t back = std::uint64_t{distance} + 1;
      if (back > s_.history) return damaged("damaged data (a copy reaches before the start)");
      if (length > budget) return damaged("damaged data (a copy runs past the end)");
      for (std::uint32_t i = 0; i < length; ++i) {
        std::uint8_t byte = s_.window[(s_.pos - back) & kMask];
        s_.put(byte);
        into.push_back(byte);
      }
      budget -= length;
    }
    return std::nullopt;
  }

  std::expected<std::optional<ModeSwitch>, std::string> read_mode() {
    ModeSwitch next;
    next.mode = static_cast<std::uint8_t>(bits_.read(8));
    if (next.mode == kDelta) {
      next.delta_dist = bits_.read(8);
      next.delta_len = bits_.read(17);
    } else if (next.mode == kExe) {
      next.wide_calls = bits_.read(8) != 0;
    }
    if (bits_.failed()) return std::unexpected(bits_.failure());
    return next;
  }

  // One DELTA block: `delta_len` LZ77 bytes, summed up and read as `delta_dist`
  // planes side by side. Gives the mode switch met inside the block, if any.
  std::expected<std::optional<ModeSwitch>, std::string> delta_block(const ModeSwitch& mode, std::uint8_t& sum) {
    const std::uint32_t length = mode.delta_len;
    const std::uint32_t planes = mode.delta_dist;
    if (length == 0 || planes == 0 || length % planes != 0) return damaged("damaged data (a DELTA block is malformed)");
    if (length > size_ - decoded_) return damaged("damaged data (a DELTA block runs past the end)");
    std::vector<std::uint8_t> coded;
    coded.reserve(length);
    std::optional<ModeSwitch> next;
    while (coded.size() < length) {
      auto step = run(length - coded.size(), coded, length);
      if (!step) return std::unexpected(step.error());
      if (*step) {
        if (next) return damaged("damaged data (two mode switches in one DELTA block)");
        next = **step;
        if (coded.empty()) return next;
      }
    }
    for (auto& byte : coded) {
      byte = static_cast<std::uint8_t>(byte + sum);
      sum = byte;
    }
    const std::uint32_t plane_size = length / planes;
    std::vector<std::uint8_t> out;
    out.reserve(length);
    for (std::uint32_t at = 0; at < plane_size; ++at)
      for (std::uint32_t plane = 0; plane < planes; ++plane) out.push_back(coded[plane * plane_size + at]);
    decoded_ += length;
    if (auto sent = emit(out); !sent) return std::unexpected(sent.error());
    return next;
  }

  std::uint32_t recall(unsigned k) {
    const unsigned i = 3 - k;
    std::uint32_t distance = history_[i];
    for (unsigned j = i; j < 3; ++j) history_[j] = history_[j + 1];
    history_[3] = distance;
    return distance;
  }

  void remember(std::uint32_t distance) {
    for (unsigned j = 0; j < 3; ++j) history_[j] = history_[j + 1];
    history_[3] = distance;
  }

  std::expected<void, std::string> emit(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    emitted_ += bytes.size();
    return sink_(bytes);
  }

  AceDecoder::State& s_;
  ace::BitReader bits_;
  const AceOutputSink& sink_;
  const std::uint64_t size_;
  std::uint64_t decoded_ = 0;  // bytes the LZ77 stage produced
  std::uint64_t emitted_ = 0;  // bytes handed to the sink
  std::optional<ace::Tree> main_;
  std::optional<ace::Tree> lengths_;
  std::int64_t symbols_left_ = 0;
  std::uint32_t history_[4] = {0, 0, 0, 0};  // the last distances, newest last
  ace::ExeFilter exe_;
};

}  // namespace

AceDecoder::AceDecoder() : state_(std::make_unique<State>()) {}
AceDecoder::~AceDecoder() = default;

void AceDecoder::forget_history() { state_->history = 0; }

std::expected<void, std::string> AceDecoder::decode(AceMethod method, std::uint64_t size,
                                                    const AcePackedSource& source, const AceOutputSink& sink) {
  if (state_->window.empty()) state_->window.assign(kWindowSize, 0);
  if (size == 0) return {};
  if (method == AceMethod::Stored) {
    std::vector<std::uint8_t> buffer(kPiece);
    std::uint64_t left = size;
    while (left > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      auto got = source(std::span(buffer).first(want));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return damaged("damaged data (it ends early)");
      for (std::size_t i = 0; i < *got; ++i) state_->put(buffer[i]);
      if (auto sent = sink(std::span<const std::uint8_t>(buffer).first(*got)); !sent) return sent;
      left -= *got;
    }
    return {};
  }
  MemberDecoder member(*state_, source, sink, size);
  if (method == AceMethod::Lz77) return member.lz77_only();
  if (method == AceMethod::Blocked) return member.blocked();
  return damaged("uses an unknown ACE method");
}

}  // namespace qlb::codecs
