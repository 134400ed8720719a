// The pull-and-push shape of the decoders of the DOS-era archivers (ZOO, ARC, SQ,
// LHA, ARJ): the decoder pulls packed bytes from a source as it needs them and
// pushes unpacked bytes into a sink as they come, so a member of any length is
// decoded with the decoder's own fixed memory and nothing more.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace qlb::codecs {

// Pulls packed bytes: fills the span and gives how many it filled (0 at the end).
using ByteSource = std::function<std::expected<std::size_t, std::string>(std::span<unsigned char>)>;
// Takes unpacked bytes as they come.
using ByteSink = std::function<std::expected<void, std::string>(std::span<const char>)>;

}  // namespace qlb::codecs
