// The ACE decompressor: method 1 (LZ77 over two Huffman trees, ACE 1.x) and
// method 2, the ACE 2.0 "blocked" method, whose mode switches turn on the EXE
// (x86 call and jump targets) and DELTA (byte planes) filters over the same LZ77
// stream. The window is a fixed 4 MiB ring (the longest distance the symbols can
// code), kept from one member to the next so that a solid archive is decoded
// front to back once; trees, distance history and mode start afresh per member.
//
// The decoder pulls packed bytes from a source and pushes decoded pieces of at
// most 64 KiB into a sink. It never reads past what the source hands it, never
// produces more than the member's size, and ends with an error text on a damaged
// stream (a code outside its tree, a copy before the start of the window or past
// the member's end, input that runs out).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace qlb::codecs {

// Gives up to `into.size()` bytes and the count; 0 only at the end of the data.
using AcePackedSource = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t> into)>;
using AceOutputSink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t> bytes)>;

enum class AceMethod : std::uint8_t { Stored = 0, Lz77 = 1, Blocked = 2 };

class AceDecoder {
 public:
  static constexpr std::size_t kWindowSize = std::size_t{1} << 22;

  AceDecoder();
  ~AceDecoder();
  AceDecoder(const AceDecoder&) = delete;
  AceDecoder& operator=(const AceDecoder&) = delete;

  // Forgets the window: the next member may not reach back into earlier ones.
  void forget_history();

  // Decodes one member of `size` bytes. Stored members pass through and feed the
  // window as well, since later members of a solid archive may copy from them.
  std::expected<void, std::string> decode(AceMethod method, std::uint64_t size, const AcePackedSource& source,
                                          const AceOutputSink& sink);

  struct State;  // the window, shared by the members of one archive

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qlb::codecs
