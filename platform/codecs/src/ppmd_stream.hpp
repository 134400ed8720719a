// The streaming face both PPMd decoders share (variant I for ZIP, variant H for
// 7z): input is staged so that a symbol never runs out of bytes half-way, the
// variant's model and coder start once enough has come in, and bytes are decoded
// until the declared size. The first failure is kept and given again on every
// later call. A variant is a class deriving from PpmdStream<itself> with
//   std::expected<bool, std::string> start(InputStage&)  (false: more input first)
//   int next_symbol(InputStage&)  (a byte, -1 for the end mark, below for damage)
// so the per-symbol step is a direct call, not a virtual one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input_stage.hpp"
#include "quillbark/codecs/stream_decoder.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::codecs::detail {

inline std::unexpected<std::string> ppmd_damaged(std::string_view why) {
  return std::unexpected(qlb::format("PPMd data is damaged: {}", why));
}

template <typename Variant>
class PpmdStream : public StreamDecoder {
 public:
  explicit PpmdStream(std::uint64_t declared_size) : declared_(declared_size) {}

  std::expected<DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                bool input_end) final {
    if (error_) return std::unexpected(*error_);
    DecodeStep step;
    if (done_ >= declared_) {
      step.finished = true;
      return step;
    }
    step.consumed = input_.take(in, input_end);
    auto r = run(out, step);
    if (!r) {
      error_ = r.error();
      return std::unexpected(*error_);
    }
    step.finished = done_ >= declared_;
    return step;
  }

 private:
  // One symbol reads at most two bytes per context it escapes from, and there are
  // at most 17 contexts on the way down in variant I and 65 in variant H; this is
  // a generous bound.
  static constexpr std::size_t kSymbolBytes = 512;

  std::expected<void, std::string> run(std::span<std::byte> out, DecodeStep& step) {
    auto& variant = static_cast<Variant&>(*this);
    if (!started_) {
      auto started = variant.start(input_);
      if (!started) return std::unexpected(started.error());
      if (!*started) return {};
      started_ = true;
    }
    while (step.produced < out.size() && done_ < declared_) {
      if (!input_.ready(kSymbolBytes)) return {};
      int sym = variant.next_symbol(input_);
      if (input_.overrun()) return ppmd_damaged("it ends too early");
      if (sym == -1) return ppmd_damaged("it ends before its declared size");
      if (sym < 0) return ppmd_damaged("invalid symbol");
      out[step.produced++] = static_cast<std::byte>(sym);
      ++done_;
    }
    return {};
  }

  std::uint64_t declared_;
  std::uint64_t done_ = 0;
  InputStage input_{8 * 1024};
  bool started_ = false;
  std::optional<std::string> error_;
};

}  // namespace qlb::codecs::detail
