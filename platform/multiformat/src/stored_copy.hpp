// A stored member's bytes passed from its packed source to the sink unchanged,
// in 64 KiB pieces, for the readers whose formats have a method that stores.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::multiformat {

inline std::expected<void, std::string> copy_stored(const codecs::ByteSource& in, const codecs::ByteSink& out) {
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    auto got = in(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    auto wrote = out(std::span<const char>(reinterpret_cast<const char*>(buffer.data()), *got));
    if (!wrote) return wrote;
  }
}

}  // namespace qlb::multiformat
