#include "file_blocks.hpp"

#include <unistd.h>

#include <cerrno>

#include "quillbark/common/os_error.hpp"

namespace qlb::multiformat {
namespace {

// One read, again when a signal interrupts it.
ssize_t read_once(int fd, unsigned char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

FileBlocks::FileBlocks(int fd, std::size_t block_size)
    : fd_(fd), block_size_(block_size), buffer_(std::make_unique<unsigned char[]>(block_size)) {}

std::expected<std::span<unsigned char>, std::string> FileBlocks::first(std::size_t least) {
  std::size_t have = 0;
  while (have < least) {
    const ssize_t n = read_once(fd_, buffer_.get() + have, block_size_ - have);
    if (n < 0) return std::unexpected(last_os_error_text());
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return std::span(buffer_.get(), have);
}

std::expected<std::span<unsigned char>, std::string> FileBlocks::next() {
  const ssize_t n = read_once(fd_, buffer_.get(), block_size_);
  if (n < 0) return std::unexpected(last_os_error_text());
  if (n == 0) ended_ = true;
  return std::span(buffer_.get(), static_cast<std::size_t>(n));
}

}  // namespace qlb::multiformat
