/*
 * Supplies the two basic ByteSource kinds. PackedSource reads a fixed byte range of the archive
 * file. DecoderSource feeds an input source through a StreamDecoder. It keeps a 64 KiB stage of
 * undecoded input, compacts and refills it when the decoder needs more, and clips every read to
 * the bytes still owed. Too little data, too much data and a decoder that makes no progress each
 * become errors named by the method.
 */
#include "byte_source.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "quillbark/common/format.hpp"

namespace qlb::multiformat::sevenzip {
namespace {

constexpr std::size_t kInputStage = 64 * 1024;

class PackedSource final : public ByteSource {
 public:
  PackedSource(const ArchiveFile& file, std::uint64_t offset, std::uint64_t size)
      : file_(file), offset_(offset), left_(size) {}

  Result<std::size_t> read(std::span<std::byte> out) override {
    // Never asks the file for more than the bytes still left, so the range ends exactly at offset
    // + size.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
    if (want == 0) return 0;
    auto got = file_.read_at(offset_, std::span<unsigned char>(reinterpret_cast<unsigned char*>(out.data()), want));
    if (!got) return std::unexpected(std::move(got.error()));
    // A zero-byte read before the range is used up means the file is shorter than the pack list
    // claims.
    if (*got == 0) return std::unexpected(std::string("The 7z archive is truncated: packed data runs past the end of the file"));
    offset_ += *got;
    left_ -= *got;
    return *got;
  }

 private:
  const ArchiveFile& file_;
  std::uint64_t offset_;
  std::uint64_t left_;
};

class DecoderSource final : public ByteSource {
 public:
  DecoderSource(std::unique_ptr<codecs::StreamDecoder> decoder, std::unique_ptr<ByteSource> input, std::uint64_t size,
                std::string method)
      : decoder_(std::move(decoder)), input_(std::move(input)), size_(size), method_(std::move(method)),
        stage_(kInputStage) {}

  Result<std::size_t> read(std::span<std::byte> out) override {
    // Once `size` bytes have been produced, the source reports its end regardless of what the
    // decoder still holds.
    if (produced_ == size_ || out.empty()) return 0;
    // Clipping `out` keeps the decoder from writing past the recorded size; for example, 100 bytes
    // owed with a 64 KiB buffer lets only 100 through.
    if (out.size() > size_ - produced_) out = out.first(static_cast<std::size_t>(size_ - produced_));
    for (;;) {
      // Input is fetched only when the stage is empty and the input has not yet ended.
      if (pending_ == 0 && !input_end_) QLB_7Z_CHECK(top_up());
      auto step = decoder_->decode(std::span<const std::byte>(stage_.data() + start_, pending_), out, input_end_);
      if (!step) return std::unexpected(qlb::format("{} data is damaged: {}", method_, step.error()));
      start_ += step->consumed;
      pending_ -= step->consumed;
      // Returns as soon as any output exists, so a read may give fewer bytes than asked.
      if (step->produced > 0) {
        produced_ += step->produced;
        return step->produced;
      }
      // The decoder reached its end with nothing more to give, yet produced_ is still below size_.
      if (step->finished) return std::unexpected(qlb::format("{} data ends before its recorded size", method_));
      // No input taken and no output given: with input ended the data is cut short; with the stage
      // full the decoder cannot progress; otherwise more input is fetched and decoding retried.
      if (step->consumed == 0) {
        if (input_end_) return std::unexpected(qlb::format("{} data is truncated", method_));
        if (pending_ == stage_.size()) return std::unexpected(qlb::format("{} data is damaged: the decoder is stuck", method_));
        QLB_7Z_CHECK(top_up());
      }
    }
  }

 private:
  // Moves what is pending to the front of the stage and fills the rest.
  Result<void> top_up() {
    // Unconsumed bytes move to the front so the whole tail of the stage is free for the next read.
    if (start_ > 0) {
      std::memmove(stage_.data(), stage_.data() + start_, pending_);
      start_ = 0;
    }
    auto got = input_->read(std::span<std::byte>(stage_.data() + pending_, stage_.size() - pending_));
    if (!got) return std::unexpected(std::move(got.error()));
    // The end of input is remembered and passed to the decoder, so it can flush what it holds.
    if (*got == 0) input_end_ = true;
    pending_ += *got;
    return {};
  }

  std::unique_ptr<codecs::StreamDecoder> decoder_;
  std::unique_ptr<ByteSource> input_;
  std::uint64_t size_;
  std::string method_;
  std::vector<std::byte> stage_;
  std::size_t start_ = 0, pending_ = 0;
  std::uint64_t produced_ = 0;
  bool input_end_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> make_packed_source(const ArchiveFile& file, std::uint64_t offset, std::uint64_t size) {
  return std::make_unique<PackedSource>(file, offset, size);
}

std::unique_ptr<ByteSource> make_decoder_source(std::unique_ptr<codecs::StreamDecoder> decoder,
                                                std::unique_ptr<ByteSource> input, std::uint64_t size,
                                                std::string method) {
  return std::make_unique<DecoderSource>(std::move(decoder), std::move(input), size, std::move(method));
}

}  // namespace qlb::multiformat::sevenzip
