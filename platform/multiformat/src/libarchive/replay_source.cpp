#include "replay_source.hpp"

namespace qlb::multiformat {

long ReplaySource::decode(const void** buffer) {
  if (error_) return fail(*error_);
  auto block = kept_->next_block();
  if (!block) return fail(std::move(block.error()));
  *buffer = block->data();
  return static_cast<long>(block->size());
}

}  // namespace qlb::multiformat
