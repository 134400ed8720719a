// The second pass over a compressed archive: the blocks a first pass kept
// (kept_stream.hpp), handed to libarchive as they were decoded, ending as the
// stream ended, so the file is not decoded again.
#pragma once

#include <memory>

#include "decoded_source.hpp"
#include "kept_stream.hpp"

namespace qlb::multiformat {

class ReplaySource final : public DecodedSource {
 public:
  explicit ReplaySource(std::shared_ptr<KeptStream> kept) : kept_(std::move(kept)) {}
  bool own_message_first() const override { return kept_->own_message_first(); }

 protected:
  long decode(const void** buffer) override;

 private:
  std::shared_ptr<KeptStream> kept_;
};

}  // namespace qlb::multiformat
