// Raw Deflate decoded from a block boundary in the middle of a stream, before the 32 KiB
// that precede it are known. Every output element is 16 bits: a byte (0 to 255), or a
// marker, kWindowMarker + i, standing for byte i of the 32 KiB window before the starting
// point, which a back-reference reached. Once the window is known, the markers are replaced
// and the output is what an inflater primed with that window would have made.
//
// The decoder takes whole blocks, so that it can stop at a sync point (the end of an empty,
// non-final stored block, whose last bytes are 00 00 FF FF) and resume a block after more
// input arrives. It accepts no stream that zlib's inflate rejects (code sets zlib refuses,
// lengths and distances outside the tables, a stored block whose lengths disagree), so its
// caller may fall back to zlib on any failure and meet zlib's own verdict there. It never
// reads past its input and never writes more than its hard output limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qlb::codecs {

inline constexpr std::size_t kInflateWindow = 32768;
inline constexpr std::uint16_t kWindowMarker = 256;

// When a chunk's decoding stops.
struct ChunkLimits {
  std::size_t sync_from = 0;    // stop at the first sync point that ends at or after this input byte
  std::size_t soft_output = 0;  // ...or at the first sync point once this much output is made
  std::size_t hard_output = 0;  // fail rather than make more than this
};

enum class ChunkEnd {
  Sync,       // stopped at a sync point; the next chunk starts at `input_end`
  Final,      // the final block ended; `input_end` is the byte after its last bit's byte
  NeedInput,  // a block runs past the input given: call again with more (same bytes first)
  Failed,     // not valid Deflate from this start, or past the hard limit
};

struct ChunkResult {
  ChunkEnd end = ChunkEnd::Failed;
  std::size_t input_end = 0;
  std::size_t output = 0;  // elements made so far
};

class MarkedInflater {
 public:
  MarkedInflater();
  ~MarkedInflater();
  MarkedInflater(const MarkedInflater&) = delete;
  MarkedInflater& operator=(const MarkedInflater&) = delete;

  // Begins a chunk at byte `start` of the input the next `decode` calls are given.
  void start(std::size_t start, const ChunkLimits& limits);
  // Decodes blocks. `input` holds the chunk's bytes from the same origin on every call;
  // `complete`: there are no more (running past it is then a failure, not NeedInput).
  ChunkResult decode(std::span<const std::byte> input, bool complete);
  // The output so far, `output` elements of the last result.
  std::span<const std::uint16_t> output() const;
  // Turns the output into bytes in place, each marker replaced by its byte of `window`; the
  // elements are gone after it, until the next chunk.
  std::span<std::byte> resolve_output(std::span<const std::byte, kInflateWindow> window);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// A chunk's output as bytes, each marker replaced by its byte of the window before the chunk.
void resolve(std::span<const std::uint16_t> in, std::span<const std::byte, kInflateWindow> window, std::byte* out);

}  // namespace qlb::codecs
