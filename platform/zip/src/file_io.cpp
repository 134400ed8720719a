// The archive file as an Input and the new archive as an Output, over POSIX descriptors.
// Reads use pread so that entry readers and record lookups never disturb each other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "quillbark/common/os_error.hpp"
#include "quillbark/zip/zip.hpp"

namespace qlb::zip {
namespace {

constexpr std::size_t kMaxWrite = 64 * 1024;

class FileInput final : public Input {
 public:
  FileInput(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileInput() override { ::close(fd_); }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  std::uint64_t size() const override { return size_; }

  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::byte> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_os_error_text());
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class FileOutput final : public Output {
 public:
  FileOutput(int fd, std::size_t buffer_size) : fd_(fd) { buffer_.reserve(buffer_size == 0 ? 1 : buffer_size); }
  ~FileOutput() override {
    (void)flush();
    ::close(fd_);
  }
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  std::expected<void, std::string> write(std::span<const std::byte> data) override {
    // Large pieces go straight to the file; small ones gather in the buffer.
    if (buffer_.size() + data.size() > buffer_.capacity()) {
      if (auto r = flush(); !r) return r;
      if (data.size() >= buffer_.capacity()) {
        std::size_t done = 0;
        if (auto r = write_all(data, done); !r) return r;
        position_ += data.size();
        return {};
      }
    }
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    position_ += data.size();
    return {};
  }

  std::uint64_t position() const override { return position_; }

  std::expected<void, std::string> seek(std::uint64_t offset) override {
    if (auto r = flush(); !r) return r;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(last_os_error_text());
    position_ = offset;
    return {};
  }

  std::expected<void, std::string> flush() override {
    // Bytes that did not reach the file stay buffered, so a later flush (the one at
    // destruction included) tries them again.
    std::size_t done = 0;
    auto r = write_all(buffer_, done);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
    return r;
  }

  std::expected<void, std::string> truncate(std::uint64_t length) override {
    if (auto r = flush(); !r) return r;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return std::unexpected(last_os_error_text());
    return {};
  }

 private:
  // At most kMaxWrite bytes per call: a large write gets large page-cache folios, whose memory
  // this VM's host has often taken back, and one of megabytes took several times as long.
  std::expected<void, std::string> write_all(std::span<const std::byte> data, std::size_t& done) {
    while (done < data.size()) {
      ssize_t n = ::write(fd_, data.data() + done, std::min(data.size() - done, kMaxWrite));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_os_error_text());
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  int fd_;
  std::vector<std::byte> buffer_;
  std::uint64_t position_ = 0;
};

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<std::unique_ptr<Input>, std::error_code> open_file_input(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::error_code(EISDIR, std::system_category()));
  }
  return std::make_unique<FileInput>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::expected<std::unique_ptr<Output>, std::error_code> create_file_output(const std::string& path,
                                                                           std::size_t buffer_size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  return std::make_unique<FileOutput>(fd, buffer_size);
}

}  // namespace qlb::zip
