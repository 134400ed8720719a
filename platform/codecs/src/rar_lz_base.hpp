// What the RAR 1.5, 2.0 and 2.9 decoders share: the window, the staged input read
// bit by bit, the bounds of the current file within the solid run, and the loop that
// alternates between decoding a batch of steps and handing bytes out. A version
// supplies one decoding step, what may follow a file's last byte, and (2.9) which
// bytes are ready to be handed out. The distance slots of 2.0 and 2.9 are laid out
// the same way, from a table of how many slots have each count of extra bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "input_stage.hpp"
#include "quillbark/codecs/rar.hpp"
#include "quillbark/common/format.hpp"
#include "rar_bits.hpp"
#include "rar_window.hpp"

namespace qlb::codecs::detail {

enum class RarProgress { go_on, need_input, stop };
using RarStatus = std::expected<void, std::string>;

inline std::unexpected<std::string> rar_damaged(std::string_view why) {
  return std::unexpected(qlb::format("RAR data is damaged: {}", why));
}

class RarLzBase : public RarDecoder {
 public:
  explicit RarLzBase(std::uint64_t memory_limit) : memory_limit_(memory_limit) {}
  bool allocate(std::size_t window) { return window_.allocate(window); }

  void start_file(std::uint64_t unpacked_size, bool solid) final;
  std::expected<DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                bool input_end) final;

 protected:
  // Bytes of input one step may read at most (longer records check for themselves).
  virtual std::size_t step_bytes() const = 0;
  virtual std::expected<RarProgress, std::string> step() = 0;
  // Forgets tables, caches and models: the file does not continue a solid run.
  virtual void reset_stream() = 0;
  // Called for every file after reset_stream() where that applies.
  virtual void begin_file() = 0;
  // The window has reached the file's declared size: true when the stream ends
  // here, false to keep decoding (2.9 looks for its end mark).
  virtual std::expected<bool, std::string> after_last_byte() = 0;
  // Hands out what is ready; the plain form hands out the window.
  virtual RarStatus hand_out(std::span<std::uint8_t> out, DecodeStep& step);

  std::uint64_t memory_limit_;
  RarWindow window_;
  InputStage stage_{160 * 1024};
  RarBitInput bits_{stage_};
  std::uint64_t file_start_ = 0;
  std::uint64_t file_end_ = 0;
  std::uint64_t written_ = 0;
  bool stream_end_ = false;

 private:
  std::expected<RarProgress, std::string> decode_batch();
  std::expected<DecodeStep, std::string> fail(std::string text) {
    error_ = text;
    return std::unexpected(std::move(text));
  }

  std::optional<std::string> error_;
  bool started_ = false;
};

// A 2.0 or 2.9 decoder with its window. At least 4 MiB whatever the header says:
// distances reach that far in every RAR 2.x and 3.x stream, and 2.9's filter blocks
// must fit beside what is not handed out yet.
template <class Decoder>
std::expected<std::unique_ptr<RarDecoder>, std::string> make_windowed_rar_decoder(std::uint32_t dictionary_size,
                                                                                   std::uint64_t memory_limit) {
  std::size_t window = 4u << 20;
  while (window < dictionary_size) window <<= 1;
  if (window > memory_limit)
    return std::unexpected(qlb::format("the RAR dictionary needs {} MiB, more than the memory limit of {} MiB",
                                       window >> 20, memory_limit >> 20));
  auto d = std::make_unique<Decoder>(memory_limit);
  if (!d->allocate(window))
    return std::unexpected(qlb::format("not enough memory for the RAR dictionary ({} MiB)", window >> 20));
  return d;
}

// Each slot's base distance and count of extra bits: counts[b] slots have b extra
// bits, and every slot's base follows the distances of the one before it.
template <std::size_t Slots>
struct RarDistanceSlots {
  std::array<std::uint32_t, Slots> base{};
  std::array<std::uint8_t, Slots> bits{};
  template <std::size_t N>
  constexpr explicit RarDistanceSlots(const std::uint8_t (&counts)[N]) {
    std::uint32_t dist = 0;
    unsigned slot = 0;
    for (unsigned b = 0; b < N; ++b)
      for (unsigned j = 0; j < counts[b]; ++j, ++slot) {
        base[slot] = dist;
        bits[slot] = static_cast<std::uint8_t>(b);
        dist += 1u << b;
      }
  }
};

}  // namespace qlb::codecs::detail
