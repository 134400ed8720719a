// The pull side of a folder: every coder is a source of decoded bytes reading
// from the sources of its inputs, down to packed streams read from the file.
// A source gives no more than its recorded size and fails when it cannot give
// that much, so each coder's output is bounded by the header's numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "../archive_file.hpp"
#include "header_cursor.hpp"
#include "quillbark/codecs/stream_decoder.hpp"

namespace qlb::multiformat::sevenzip {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to out.size() bytes; 0 only at the end of the stream.
  virtual Result<std::size_t> read(std::span<std::byte> out) = 0;
};

// `size` bytes of the archive file from `offset`; the file outlives the source.
std::unique_ptr<ByteSource> make_packed_source(const ArchiveFile& file, std::uint64_t offset, std::uint64_t size);

// Runs a streaming decoder over `input`; gives exactly `size` bytes, and fails when
// the data ends before that. `method` names the coder in the failure texts.
std::unique_ptr<ByteSource> make_decoder_source(std::unique_ptr<codecs::StreamDecoder> decoder,
                                                std::unique_ptr<ByteSource> input, std::uint64_t size,
                                                std::string method);

}  // namespace qlb::multiformat::sevenzip
