// The decoded bytes of one HA member on their way to the sink: gathered into
// 64 KiB pieces, and refused past the member's recorded size, so damaged data
// cannot make a decoder write more than the header promised.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs::ha {

class BoundedOutput {
 public:
  BoundedOutput(const ByteSink& sink, std::uint64_t size) : sink_(sink), size_(size) {}

  std::expected<void, std::string> put(std::uint8_t byte) {
    if (produced_ == size_) return std::unexpected(std::string("damaged data (it runs past its size)"));
    ++produced_;
    out_.push_back(static_cast<char>(byte));
    if (out_.size() >= 64 * 1024) return flush();
    return {};
  }

  std::expected<void, std::string> flush() {
    if (out_.empty()) return {};
    auto sent = sink_(out_);
    out_.clear();
    return sent;
  }

 private:
  const ByteSink& sink_;
  const std::uint64_t size_;
  std::uint64_t produced_ = 0;
  std::vector<char> out_;
};

}  // namespace qlb::codecs::ha
