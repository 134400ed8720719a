// The RAR 5.0 compression (algorithm version 0): LZ77 over a window of 128 KiB to
// 4 GiB, prefix codes sent in blocks, and four native filters (DELTA, E8, E8E9,
// ARM) that undo what the compressor did to executables and tables. One decoder
// serves a whole solid run: window, tables, distance cache and filters carry over
// from file to file. The window is allocated once, within the caller's memory
// limit; the decoder never reads past the input it is given, never writes past the
// output span and stops at each file's declared size.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "quillbark/codecs/stream_decoder.hpp"

namespace qlb::codecs {

class Rar5Decoder final : public StreamDecoder {
 public:
  // Refuses a dictionary that does not fit `memory_limit` with a clear text.
  static std::expected<std::unique_ptr<Rar5Decoder>, std::string> create(std::uint64_t dictionary_size,
                                                                         std::uint64_t memory_limit);
  ~Rar5Decoder() override;

  // Starts the next file; `solid` keeps what the previous file left (window, tables,
  // distance cache), otherwise everything starts afresh.
  void start_file(std::uint64_t unpacked_size, bool solid);

  // Input is one file's packed data; bytes after its last block (an AES pad) are
  // taken and ignored once the declared size is reached.
  std::expected<DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                bool input_end) override;

  struct State;

 private:
  explicit Rar5Decoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qlb::codecs
