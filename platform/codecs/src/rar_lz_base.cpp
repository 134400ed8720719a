#include "rar_lz_base.hpp"

#include <algorithm>

namespace qlb::codecs::detail {
namespace {

// The longest match one step writes (2.9's PPMd matches: 255 + 32).
constexpr std::uint32_t kMaxStepOutput = 512;
// How much is decoded between two hand-outs, so output flows steadily.
constexpr std::uint64_t kDecodeBatch = 256 * 1024;

}  // namespace

void RarLzBase::start_file(std::uint64_t unpacked_size, bool solid) {
  if (!solid || !started_) reset_stream();
  started_ = true;
  stage_.reset();
  bits_.reset();
  error_.reset();
  file_start_ = window_.pos();
  written_ = file_start_;
  file_end_ = file_start_ + unpacked_size;
  stream_end_ = false;
  begin_file();
}

std::expected<DecodeStep, std::string> RarLzBase::decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                         bool input_end) {
  if (error_) return std::unexpected(*error_);
  if (!started_) start_file(0, false);
  DecodeStep step;
  step.consumed = stage_.take(in, input_end);
  auto dst = std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  for (;;) {
    if (auto r = hand_out(dst, step); !r) return fail(r.error());
    if (written_ >= file_end_ && stream_end_) break;
    if (step.produced == dst.size()) return step;
    // Everything decodable has been handed out and the stream is over.
    if (stream_end_) return fail("RAR data is damaged: it ends before its declared size");
    auto p = decode_batch();
    if (!p) return fail(p.error());
    if (*p == RarProgress::need_input) {
      if (auto r = hand_out(dst, step); !r) return fail(r.error());
      if (written_ >= file_end_ && stream_end_) break;
      return step;
    }
  }
  // The file is complete; what is left of its packed data is padding.
  step.consumed = in.size();
  stage_.skip(stage_.available());
  step.finished = true;
  return step;
}

RarStatus RarLzBase::hand_out(std::span<std::uint8_t> out, DecodeStep& step) {
  std::uint64_t limit = std::min(window_.pos(), file_end_);
  if (limit <= written_ || step.produced >= out.size()) return {};
  std::size_t n = std::min<std::uint64_t>(out.size() - step.produced, limit - written_);
  window_.read(written_, out.subspan(step.produced, n));
  step.produced += n;
  written_ += n;
  return {};
}

std::expected<RarProgress, std::string> RarLzBase::decode_batch() {
  const std::uint64_t batch_end = window_.pos() + kDecodeBatch;
  while (window_.pos() < batch_end) {
    if (stream_end_) return RarProgress::stop;
    // The window is full of bytes not handed out yet.
    if (window_.pos() - std::min(written_, window_.pos()) + kMaxStepOutput >= window_.size())
      return RarProgress::go_on;
    bool past_end = window_.pos() >= file_end_;
    if (past_end) {
      auto end = after_last_byte();
      // Whatever follows a complete file cannot spoil it.
      if (!end || *end) {
        stream_end_ = true;
        return RarProgress::stop;
      }
    }
    if (!stage_.ready(step_bytes())) return RarProgress::need_input;
    auto r = step();
    if (!r) {
      if (past_end) {
        stream_end_ = true;
        return RarProgress::stop;
      }
      return std::unexpected(r.error());
    }
    if (*r == RarProgress::need_input) return RarProgress::need_input;
    if (stage_.overrun()) {
      if (past_end) {
        stream_end_ = true;
        return RarProgress::stop;
      }
      return rar_damaged("it ends too early");
    }
  }
  return RarProgress::go_on;
}

}  // namespace qlb::codecs::detail
