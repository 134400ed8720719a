// The LZX method of the Amiga archiver (not Microsoft's LZX): LZ77 over a 64 KiB
// window with canonical Huffman tables that carry over from block to block.
// One decoder reads one merged group's stream and hands its output out in the
// pieces the group's members are cut into. It holds the window and tables and
// nothing more, never reads past the group's packed bytes (a stream that needs
// more ends in an error) and never writes more than it is asked for.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

class AmigaLzxDecoder {
 public:
  explicit AmigaLzxDecoder(ByteSource source);
  ~AmigaLzxDecoder();
  AmigaLzxDecoder(AmigaLzxDecoder&&) noexcept;
  AmigaLzxDecoder& operator=(AmigaLzxDecoder&&) noexcept;

  // Decodes the next `count` bytes of the stream into `sink` (which may be
  // empty, to pass over them).
  std::expected<void, std::string> produce(std::uint64_t count, const ByteSink& sink);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace qlb::codecs
