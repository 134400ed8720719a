#include "quillbark/codecs/rle90.hpp"

namespace qlb::codecs {

std::expected<void, std::string> Rle90Expander::emit(char c) {
  buffer_[used_++] = c;
  if (used_ < buffer_.size()) return {};
  used_ = 0;
  return out_(std::span<const char>(buffer_.data(), buffer_.size()));
}

std::expected<void, std::string> Rle90Expander::put(std::span<const char> packed) {
  for (char c : packed) {
    if (escape_) {
      escape_ = false;
      auto n = static_cast<unsigned char>(c);
      if (n == 0) {
        last_ = static_cast<char>(0x90);
        if (auto w = emit(last_); !w) return w;
        continue;
      }
      for (unsigned k = 1; k < n; ++k)
        if (auto w = emit(last_); !w) return w;
      continue;
    }
    if (static_cast<unsigned char>(c) == 0x90) {
      escape_ = true;
      continue;
    }
    last_ = c;
    if (auto w = emit(c); !w) return w;
  }
  return {};
}

std::expected<void, std::string> Rle90Expander::finish() {
  if (used_ == 0) return {};
  auto n = used_;
  used_ = 0;
  return out_(std::span<const char>(buffer_.data(), n));
}

}  // namespace qlb::codecs
