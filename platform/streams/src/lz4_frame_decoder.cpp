// LZ4 frames through liblz4's frame API. Checksums are verified whenever the frame
// carries them (content checksum, block checksums). Frames may follow one another, as
// the frame format allows; the stream ends cleanly only at a frame boundary.
//
// The legacy frame (magic 0x184C2102, written by `lz4 -l` and by older tools) is read as
// well: a run of blocks, each a 32-bit little-endian compressed size and an LZ4 block
// that decodes to at most 8 MiB, until the file ends or another frame's magic number
// comes where a block size would. It has no checksums; a block that does not decode
// exactly is an error. Memory is one compressed and one decoded block at most.
#include <lz4.h>
#include <lz4frame.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoders.hpp"

namespace qlb::streams::detail {
namespace {

constexpr std::uint32_t kLegacyMagic = 0x184C2102;
constexpr std::uint32_t kFrameMagic = 0x184D2204;
constexpr std::size_t kLegacyBlock = 8 << 20;  // decoded bytes of a legacy block at most

bool is_skippable(std::uint32_t magic) { return (magic & 0xFFFFFFF0u) == 0x184D2A50u; }

std::uint32_t le32(const std::byte* b) {
  return std::to_integer<std::uint32_t>(b[0]) | std::to_integer<std::uint32_t>(b[1]) << 8 |
         std::to_integer<std::uint32_t>(b[2]) << 16 | std::to_integer<std::uint32_t>(b[3]) << 24;
}

class Lz4Decoder final : public codecs::StreamDecoder {
 public:
  Lz4Decoder() {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION))) context_ = nullptr;
  }
  Lz4Decoder(const Lz4Decoder&) = delete;
  Lz4Decoder& operator=(const Lz4Decoder&) = delete;
  ~Lz4Decoder() override { LZ4F_freeDecompressionContext(context_); }

  std::expected<codecs::DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                        bool input_end) override {
    if (context_ == nullptr) return std::unexpected(std::string("cannot allocate the LZ4 decoder"));
    codecs::DecodeStep step;
    for (;;) {
      const std::size_t before_in = step.consumed, before_out = step.produced;
      auto rest_in = in.subspan(step.consumed);
      auto rest_out = out.subspan(step.produced);
      std::expected<void, std::string> moved;
      switch (state_) {
        case State::Magic: moved = read_magic(rest_in, step); break;
        case State::Frame: moved = frame(rest_in, rest_out, step); break;
        case State::LegacySize: moved = legacy_size(rest_in, step); break;
        case State::LegacyBlock: moved = legacy_block(rest_in, step); break;
        case State::LegacyOutput: moved = legacy_output(rest_out, step); break;
      }
      if (!moved) return std::unexpected(std::move(moved.error()));
      if (step.consumed == before_in && step.produced == before_out) break;
    }
    if (input_end && step.consumed == in.size() && step.produced == 0) {
      if (!at_boundary()) return std::unexpected(std::string("truncated LZ4 frame"));
      if (!saw_frame_) return std::unexpected(std::string("no LZ4 frame in the file"));
      step.finished = true;
    }
    return step;
  }

 private:
  enum class State { Magic, Frame, LegacySize, LegacyBlock, LegacyOutput };

  // Where the input may end: between frames, or between the blocks of a legacy frame.
  bool at_boundary() const {
    return (state_ == State::Magic || state_ == State::LegacySize) && word_fill_ == 0;
  }

  // Gathers a 4-byte word from the input; true once it is whole.
  bool gather_word(std::span<const std::byte> in, codecs::DecodeStep& step) {
    const std::size_t take = std::min(in.size(), word_.size() - word_fill_);
    std::memcpy(word_.data() + word_fill_, in.data(), take);
    word_fill_ += take;
    step.consumed += take;
    return word_fill_ == word_.size();
  }

  std::expected<void, std::string> read_magic(std::span<const std::byte> in, codecs::DecodeStep& step) {
    if (!gather_word(in, step)) return {};
    word_fill_ = 0;
    saw_frame_ = true;
    if (le32(word_.data()) == kLegacyMagic) {
      state_ = State::LegacySize;
      return {};
    }
    return start_frame();
  }

  // Hands the magic number already read to the frame decoder, which keeps header bytes itself.
  std::expected<void, std::string> start_frame() {
    std::size_t consumed = word_.size(), produced = 0;
    LZ4F_decompressOptions_t options{};
    const std::size_t hint = LZ4F_decompress(context_, nullptr, &produced, word_.data(), &consumed, &options);
    if (LZ4F_isError(hint)) return std::unexpected(describe(hint));
    state_ = State::Frame;
    return {};
  }

  std::expected<void, std::string> frame(std::span<const std::byte> in, std::span<std::byte> out,
                                         codecs::DecodeStep& step) {
    // An empty call still drains output the library holds back.
    std::size_t consumed = in.size(), produced = out.size();
    LZ4F_decompressOptions_t options{};
    const std::size_t hint = LZ4F_decompress(context_, out.data(), &produced, in.data(), &consumed, &options);
    if (LZ4F_isError(hint)) return std::unexpected(describe(hint));
    step.consumed += consumed;
    step.produced += produced;
    if (hint == 0) state_ = State::Magic;
    return {};
  }

  std::expected<void, std::string> legacy_size(std::span<const std::byte> in, codecs::DecodeStep& step) {
    if (!gather_word(in, step)) return {};
    word_fill_ = 0;
    const std::uint32_t size = le32(word_.data());
    // Another frame may follow where the next block's size would stand.
    if (size == kLegacyMagic) return {};
    if (size == kFrameMagic || is_skippable(size)) return start_frame();
    if (size == 0 || size > static_cast<std::uint32_t>(LZ4_compressBound(static_cast<int>(kLegacyBlock))))
      return std::unexpected(std::string("corrupt LZ4 legacy frame (a block size of ") + std::to_string(size) + ")");
    packed_.resize(size);
    packed_fill_ = 0;
    state_ = State::LegacyBlock;
    return {};
  }

  std::expected<void, std::string> legacy_block(std::span<const std::byte> in, codecs::DecodeStep& step) {
    const std::size_t take = std::min(in.size(), packed_.size() - packed_fill_);
    std::memcpy(packed_.data() + packed_fill_, in.data(), take);
    packed_fill_ += take;
    step.consumed += take;
    if (packed_fill_ < packed_.size()) return {};
    decoded_.resize(kLegacyBlock);
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(packed_.data()),
                                      reinterpret_cast<char*>(decoded_.data()), static_cast<int>(packed_.size()),
                                      static_cast<int>(kLegacyBlock));
    if (n < 0) return std::unexpected(std::string("corrupt LZ4 legacy block"));
    decoded_size_ = static_cast<std::size_t>(n);
    decoded_begin_ = 0;
    state_ = n > 0 ? State::LegacyOutput : State::LegacySize;
    return {};
  }

  std::expected<void, std::string> legacy_output(std::span<std::byte> out, codecs::DecodeStep& step) {
    const std::size_t give = std::min(out.size(), decoded_size_ - decoded_begin_);
    std::memcpy(out.data(), decoded_.data() + decoded_begin_, give);
    decoded_begin_ += give;
    step.produced += give;
    if (decoded_begin_ == decoded_size_) state_ = State::LegacySize;
    return {};
  }

  static std::string describe(std::size_t code) {
    std::string name = LZ4F_getErrorName(code);
    if (name.starts_with("ERROR_")) name.erase(0, 6);
    return "corrupt LZ4 frame (" + name + ")";
  }

  LZ4F_dctx* context_ = nullptr;
  State state_ = State::Magic;
  bool saw_frame_ = false;
  std::vector<std::byte> word_ = std::vector<std::byte>(4);
  std::size_t word_fill_ = 0;
  std::vector<std::byte> packed_;   // one legacy block as stored
  std::size_t packed_fill_ = 0;
  std::vector<std::byte> decoded_;  // the same block decoded, handed out piece by piece
  std::size_t decoded_size_ = 0;
  std::size_t decoded_begin_ = 0;
};

}  // namespace

std::unique_ptr<codecs::StreamDecoder> make_lz4_frame_decoder() { return std::make_unique<Lz4Decoder>(); }

}  // namespace qlb::streams::detail
