#include "quillbark/codecs/ppmd.hpp"

#include <optional>

#include "ppmd8_model.hpp"
#include "ppmd_stream.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::codecs {
namespace {

using detail::ppmd_damaged;

class PpmdDecoder final : public detail::PpmdStream<PpmdDecoder> {
 public:
  using PpmdStream::PpmdStream;

  // Returns false while fewer than six bytes are buffered. The 16-bit little-endian properties
  // split into order (low 4 bits + 1), memory (next 8 bits + 1, in MiB) and restoration method
  // (top 4 bits). For example, 0x1234 gives order 5, 36 MiB and method 1.
  std::expected<bool, std::string> start(detail::InputStage& input) {
    if (!input.ready(2 + 4)) return false;
    unsigned props = input.next_byte();
    props |= unsigned{input.next_byte()} << 8;
    if (input.overrun()) return ppmd_damaged("it ends too early");
    unsigned order = (props & 0x0F) + 1;
    std::uint32_t memory_mib = ((props >> 4) & 0xFF) + 1;
    unsigned restore = props >> 12;
    if (order < detail::Ppmd8Model::kMinOrder) return ppmd_damaged("the model order is below 2");
    if (restore > detail::Ppmd8Model::kCutOff)
      return std::unexpected(qlb::format("unsupported PPMd restoration method {}", restore));
    model_.emplace();
    if (!model_->allocate(memory_mib << 20))
      return std::unexpected(qlb::format("not enough memory for the PPMd model ({} MiB)", memory_mib));
    model_->init(order, restore);
    if (!model_->start_range(input) || input.overrun()) return ppmd_damaged("the range coder cannot start");
    return true;
  }

  // Returns the byte, -1 for the end mark or -2 for damaged data. The model decodes through the
  // range coder it started in start, so the argument goes unused.
  int next_symbol(detail::InputStage&) { return model_->decode_symbol(); }

 private:
  std::optional<detail::Ppmd8Model> model_;
};

}  // namespace

std::unique_ptr<StreamDecoder> make_ppmd_decoder(std::uint64_t declared_size) {
  return std::make_unique<PpmdDecoder>(declared_size);
}

}  // namespace qlb::codecs
