#include "codec_source.hpp"

#include <archive.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>

namespace qlb::multiformat {

template <typename Stream>
CodecSource<Stream>::CodecSource(int fd) : input_(fd, kInput), out_(std::make_unique<unsigned char[]>(kOutput)) {}

template <typename Stream>
bool CodecSource<Stream>::take(const std::expected<std::span<unsigned char>, std::string>& block) {
  if (!block) {
    error_ = block.error();
    return false;
  }
  stream_.next_in = block->data();
  stream_.avail_in = static_cast<decltype(stream_.avail_in)>(block->size());
  return true;
}

template <typename Stream>
bool CodecSource<Stream>::starts_with(std::span<const unsigned char> magic) {
  auto block = input_.first(magic.size());
  return take(block) && block->size() >= magic.size() && std::equal(magic.begin(), magic.end(), block->begin());
}

template <typename Stream>
long CodecSource<Stream>::decode(const void** buffer) {
  if (error_) return fail(*error_);
  if (finished_) return 0;
  stream_.next_out = out_.get();
  stream_.avail_out = static_cast<decltype(stream_.avail_out)>(kOutput);
  while (stream_.avail_out == kOutput) {
    const Step step_taken = step();
    if (step_taken == Step::failed) return ARCHIVE_FATAL;
    if (step_taken == Step::end) {
      finished_ = true;
      break;
    }
  }
  *buffer = out_.get();
  return static_cast<long>(kOutput - stream_.avail_out);
}

template class CodecSource<z_stream>;
template class CodecSource<lzma_stream>;

}  // namespace qlb::multiformat
