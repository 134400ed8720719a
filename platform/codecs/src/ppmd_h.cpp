#include "quillbark/codecs/ppmd_h.hpp"

#include <optional>

#include "input_stage.hpp"
#include "ppmd7_model.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::codecs {
namespace {

// One symbol costs at most two bytes per context it escapes from, and there are at
// most 65 contexts on the way down; this is a generous bound.
constexpr std::size_t kSymbolBytes = 512;

std::unexpected<std::string> damaged(std::string_view why) {
  return std::unexpected(qlb::format("PPMd data is damaged: {}", why));
}

class PpmdHDecoder final : public StreamDecoder {
 public:
  PpmdHDecoder(std::unique_ptr<detail::Ppmd7Model> model, std::uint64_t unpacked_size)
      : model_(std::move(model)), declared_(unpacked_size) {}

  std::expected<DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                bool input_end) override {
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
  std::expected<void, std::string> run(std::span<std::byte> out, DecodeStep& step) {
    if (!started_) {
      if (!input_.ready(5)) return {};
      if (!range_.start(input_) || input_.overrun()) return damaged("the range coder cannot start");
      started_ = true;
    }
    while (step.produced < out.size() && done_ < declared_) {
      if (!input_.ready(kSymbolBytes)) return {};
      int sym = model_->decode_symbol(range_);
      if (input_.overrun()) return damaged("it ends too early");
      if (sym == -1) return damaged("it ends before its declared size");
      if (sym < 0) return damaged("invalid symbol");
      out[step.produced++] = static_cast<std::byte>(sym);
      ++done_;
    }
    return {};
  }

  std::unique_ptr<detail::Ppmd7Model> model_;
  detail::Ppmd7zRange range_;
  std::uint64_t declared_;
  std::uint64_t done_ = 0;
  detail::InputStage input_{8 * 1024};
  bool started_ = false;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<std::unique_ptr<StreamDecoder>, std::string> make_ppmd_h_decoder(std::span<const std::byte> properties,
                                                                               std::uint64_t unpacked_size,
                                                                               std::uint64_t memory_limit) {
  if (properties.size() < 5) return std::unexpected(std::string("PPMd properties are damaged"));
  unsigned order = std::to_integer<unsigned>(properties[0]);
  std::uint32_t memory = 0;
  for (int i = 4; i >= 1; --i) memory = (memory << 8) | std::to_integer<std::uint32_t>(properties[i]);
  if (order < detail::Ppmd7Model::kMinOrder || order > detail::Ppmd7Model::kMaxOrder)
    return std::unexpected(qlb::format("unsupported PPMd model order {}", order));
  if (memory < detail::Ppmd7Model::kMinMemory || memory > detail::Ppmd7Model::kMaxMemory)
    return std::unexpected(qlb::format("unsupported PPMd memory size {} bytes", memory));
  if (memory > memory_limit)
    return std::unexpected(qlb::format("the PPMd model needs {} MiB, more than the memory limit of {} MiB",
                                       (std::uint64_t{memory} + (1u << 20) - 1) >> 20, memory_limit >> 20));
  auto model = std::make_unique<detail::Ppmd7Model>();
  if (!model->allocate(memory))
    return std::unexpected(qlb::format("not enough memory for the PPMd model ({} MiB)", memory >> 20));
  model->init(order);
  return std::make_unique<PpmdHDecoder>(std::move(model), unpacked_size);
}

}  // namespace qlb::codecs
