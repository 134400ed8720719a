// The RAR 1.5 to 3.x decoders (RAR 5 has its own). RAR 2.9/3.x mixes LZ blocks with
// Huffman tables and a distance cache, PPMd variant H blocks on RAR's range coder,
// and filters that rewrite finished stretches of output; only the six standard
// filter programs every RAR writer emits are recognised and run natively, any other
// program ends the file with an "unsupported filter" text.
//
// One decoder serves a whole solid run: the window, tables, filters and PPMd model
// stay when the next file continues the stream. Memory is the window (at least
// 4 MiB, so that filter blocks always fit) and the PPMd model, both checked against
// the caller's limit before they are reserved. The decoder never reads past its
// input, never writes past the output span, and hands out exactly the declared size
// of each file; bytes after a file's stream (the AES padding) are ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "quillbark/codecs/stream_decoder.hpp"

namespace qlb::codecs {

// UNP_VER 15; 20 and 26; 29 and 36.
enum class RarVersion { v15, v20, v29 };

class RarDecoder : public StreamDecoder {
 public:
  // Starts the next file with `unpacked_size` bytes to hand out. `solid`: the file
  // continues the stream of the one before; otherwise everything starts afresh.
  virtual void start_file(std::uint64_t unpacked_size, bool solid) = 0;
};

std::expected<std::unique_ptr<RarDecoder>, std::string> make_rar_decoder(RarVersion version,
                                                                         std::uint32_t dictionary_size,
                                                                         std::uint64_t memory_limit);

}  // namespace qlb::codecs
