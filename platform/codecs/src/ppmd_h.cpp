#include "quillbark/codecs/ppmd_h.hpp"

#include <optional>

#include "ppmd7_model.hpp"
#include "ppmd_stream.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::codecs {
namespace {

class PpmdHDecoder final : public detail::PpmdStream<PpmdHDecoder> {
 public:
  PpmdHDecoder(std::unique_ptr<detail::Ppmd7Model> model, std::uint64_t unpacked_size)
      : PpmdStream(unpacked_size), model_(std::move(model)) {}

  std::expected<bool, std::string> start(detail::InputStage& input) {
    if (!input.ready(5)) return false;
    if (!range_.start(input) || input.overrun()) return detail::ppmd_damaged("the range coder cannot start");
    return true;
  }

  int next_symbol(detail::InputStage&) { return model_->decode_symbol(range_); }

 private:
  std::unique_ptr<detail::Ppmd7Model> model_;
  detail::Ppmd7zRange range_;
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
