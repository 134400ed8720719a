// What the gzip and xz sources share: the file's packed bytes go block by block
// into a codec library's stream (zlib's z_stream or liblzma's lzma_stream, which
// both take their input and output as a pointer and a length), and each block
// handed to libarchive is one output buffer, filled by calling the codec until it
// has produced something. Each source gives its codec's set-up and one call of it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "decoded_source.hpp"
#include "file_blocks.hpp"

namespace qlb::multiformat {

template <typename Stream>
class CodecSource : public DecodedSource {
 public:
  CodecSource(const CodecSource&) = delete;
  CodecSource& operator=(const CodecSource&) = delete;

 protected:
  static constexpr std::size_t kInput = 64 * 1024;
  static constexpr std::size_t kOutput = 64 * 1024;

  // What one call of the codec came to; `failed` only through failed().
  enum class Step { more, end, failed };

  explicit CodecSource(int fd);

  // Whether the file starts with `magic`; reads the first block.
  bool starts_with(std::span<const unsigned char> magic);
  // Hands the file's next block to the codec; false with the error kept when the read failed.
  bool fill_input() { return take(input_.next()); }
  // Calls the codec once on what it holds, reading more of the file when it needs it.
  virtual Step step() = 0;
  Step failed(std::string message) {
    fail(std::move(message));
    return Step::failed;
  }

  long decode(const void** buffer) final;

  FileBlocks input_;
  Stream stream_{};

 private:
  bool take(const std::expected<std::span<unsigned char>, std::string>& block);

  bool finished_ = false;
  std::unique_ptr<unsigned char[]> out_;
};

}  // namespace qlb::multiformat
