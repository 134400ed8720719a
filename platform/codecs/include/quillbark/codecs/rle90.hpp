// RLE90, the run-length layer of ARC and SQ: 0x90 n repeats the byte before it
// until n copies stand (n counts the first one), 0x90 0 is a literal 0x90. The
// expander sits in front of a sink and holds one byte of state and a small
// buffer, so a run of any length costs no memory.
#pragma once

#include <array>
#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

class Rle90Expander {
 public:
  explicit Rle90Expander(const ByteSink& out) : out_(out) {}

  std::expected<void, std::string> put(std::span<const char> packed);
  // Passes on what is buffered; an escape left open at the end is dropped.
  std::expected<void, std::string> finish();

 private:
  std::expected<void, std::string> emit(char c);

  const ByteSink& out_;
  std::array<char, 16384> buffer_{};
  std::size_t used_ = 0;
  char last_ = 0;
  bool escape_ = false;
};

}  // namespace qlb::codecs
