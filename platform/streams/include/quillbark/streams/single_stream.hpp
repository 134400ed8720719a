// Decoders for files that hold one compressed stream and no entry list: LZ4 frames
// (liblz4's frame API, block and content checksums verified where the frame has them;
// legacy frames, which have none, block by block),
// Brotli (libbrotlidec, no custom dictionary) and the .lzma container (liblzma's alone
// decoder: 13-byte header, size from the header, no memory limit, an incomplete stream is
// an error).
//
// Each decoder has the shared push shape of qlb::codecs::StreamDecoder; DecodedReader turns
// one into a pull reader over a source of compressed bytes. Failures are the decoders' own
// texts in English ("truncated LZ4 frame", "corrupt Brotli stream (...)", "compressed data
// is corrupt"), which the engine puts behind its sentence for the kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quillbark/codecs/stream_decoder.hpp"

namespace qlb::streams {

enum class StreamKind { Lz4Frame, Brotli, Lzma };

// The memory one decoder may hold (the engine's limit for every reader): a .lzma header may
// ask for a dictionary of up to 4 GiB, which is refused before anything is allocated.
inline constexpr std::uint64_t kMemoryLimit = 512ull << 20;

std::unique_ptr<codecs::StreamDecoder> make_decoder(StreamKind kind);

// Compressed bytes: fills some of `out` and says how many; 0 means the file has ended.
using Source = std::function<std::expected<std::size_t, std::string>(std::span<std::byte> out)>;

// Decoded bytes of one stream, read from `source` through an input buffer of 8,192 bytes
// (4,096 for Brotli). Bytes after the end of the stream are not read.
class DecodedReader {
 public:
  DecodedReader(StreamKind kind, Source source);
  // Up to out.size() decoded bytes; 0 once the stream has ended complete and intact.
  // A source failure comes back as the source's own text.
  std::expected<std::size_t, std::string> read(std::span<std::byte> out);

 private:
  std::unique_ptr<codecs::StreamDecoder> decoder_;
  Source source_;
  std::vector<std::byte> input_;
  std::size_t input_begin_ = 0;
  std::size_t input_end_ = 0;
  bool source_ended_ = false;
  bool finished_ = false;
};

}  // namespace qlb::streams
