#include "extraction_frame.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"

namespace qlb::engine {
namespace fs = std::filesystem;

namespace {
// Held blocks go out when this much has gathered: one system call per MiB instead of per block.
constexpr std::size_t kHoldSize = 1u << 20;
// The most one write call takes of data at hand. The kernel gives a large write large page-cache
// folios, and on this kind of machine (a VM) the large free blocks they come from are often ones
// the host has taken back, a fault each to get again: 8 MiB written at once took up to four
// times as long as in 64 KiB calls.
constexpr std::size_t kWritePiece = 64u << 10;
}  // namespace

std::string file_open_error(const std::error_code& ec) {
  return qlb::format("파일을 열지 못했습니다: {}", os_error_text(ec));
}
std::string output_folder_check_error(const std::error_code& ec) {
  return qlb::format("대상 폴더를 확인하지 못했습니다: {}", os_error_text(ec));
}
std::string zip_entry_index_error(std::uint64_t position, std::string_view reader_error) {
  return qlb::format("압축 항목 {}을(를) 읽지 못했습니다: {}", position, reader_error);
}
std::string entry_read_error(std::string_view name, std::string_view reader_error) {
  return qlb::format("'{}' 항목을 읽지 못했습니다: {}", name, reader_error);
}
std::string entry_password_error(std::string_view name, std::string_view reader_error) {
  return qlb::format("'{}' 항목의 암호를 확인하지 못했습니다: {}", name, reader_error);
}
std::string create_folder_error(const fs::path& folder, const std::error_code& ec) {
  return qlb::format("폴더를 만들지 못했습니다 ({}): {}", display_path(folder), os_error_text(ec));
}
std::string file_create_error(const fs::path& file, const std::error_code& ec) {
  return qlb::format("파일을 만들지 못했습니다 ({}): {}", display_path(file), os_error_text(ec));
}
std::string entry_extract_error(std::string_view name, std::string_view error) {
  return qlb::format("'{}' 항목을 풀지 못했습니다: {}", name, error);
}
std::string entry_save_error(std::string_view name, std::string_view error) {
  return qlb::format("'{}' 항목을 저장하지 못했습니다: {}", name, error);
}

std::vector<std::uint64_t> select_positions(const std::vector<std::uint64_t>& indices, std::size_t count) {
  std::vector<std::uint64_t> selection;
  if (indices.empty()) {
    selection.resize(count);
    for (std::size_t i = 0; i < count; ++i) selection[i] = i;
  } else {
    for (std::uint64_t pos : indices)
      if (pos < count) selection.push_back(pos);
  }
  return selection;
}

std::string display_path(const fs::path& p) { return p.string(); }

fs::path join_target(const fs::path& base, std::string_view relative) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < relative.size()) {
    std::size_t start = i;
    while (i < relative.size() && relative[i] != '/' && relative[i] != '\\') ++i;
    std::string_view part = relative.substr(start, i - start);
    if (i < relative.size()) ++i;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path out = base;
  for (auto p : parts) out /= fs::path(std::string(p));
  return out;
}

TargetFile::TargetFile(int fd) : fd_(fd) { buffer_.reserve(kCopyBufferSize); }

TargetFile::TargetFile(TargetFile&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
}

TargetFile::~TargetFile() { close(); }

std::expected<void, std::string> TargetFile::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
      return std::unexpected(os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

std::expected<void, std::string> TargetFile::write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    std::size_t room = kCopyBufferSize - buffer_.size();
    std::size_t take = size < room ? size : room;
    buffer_.insert(buffer_.end(), p, p + take);
    p += take;
    size -= take;
    if (buffer_.size() == kCopyBufferSize) {
      if (auto r = flush(); !r) return r;
    }
  }
  return {};
}

std::expected<void, std::string> TargetFile::write_whole_blocks(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, std::min(size - done, kWritePiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // Block by block, the blocks after the failing one would never have been read.
      const std::size_t block_end = (done / kCopyBufferSize + 1) * kCopyBufferSize;
      buffer_.assign(data + done, data + block_end);
      return std::unexpected(os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> TargetFile::write_blocks() {
  const std::size_t whole = buffer_.size() - buffer_.size() % kCopyBufferSize;
  if (whole == 0) return {};
  std::vector<char> held = std::move(buffer_);
  if (auto r = write_whole_blocks(held.data(), whole); !r) return r;
  held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(whole));
  buffer_ = std::move(held);
  return {};
}

std::expected<void, std::string> TargetFile::hold(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  // Complete a started block first, so that what is held always begins at a block's start.
  if (const std::size_t part = buffer_.size() % kCopyBufferSize; part != 0) {
    const std::size_t take = std::min(size, kCopyBufferSize - part);
    buffer_.insert(buffer_.end(), p, p + take);
    p += take;
    size -= take;
  }
  if (size >= kHoldSize) {
    // A large piece goes to the file from where it lies, after the blocks held before it.
    if (auto r = write_blocks(); !r) return r;
    const std::size_t whole = size - size % kCopyBufferSize;
    if (auto r = write_whole_blocks(p, whole); !r) return r;
    buffer_.insert(buffer_.end(), p + whole, p + size);
    return {};
  }
  buffer_.insert(buffer_.end(), p, p + size);
  if (buffer_.size() >= kHoldSize) return write_blocks();
  return {};
}

std::expected<void, TargetFile::AtHandFailure> TargetFile::write_at_hand(std::span<const std::byte> data) {
  const char* p = reinterpret_cast<const char*>(data.data());
  if (!buffer_.empty()) {
    // Not a whole entry after all: the same blocks through the buffer.
    if (auto r = hold(p, data.size()); !r) return std::unexpected(AtHandFailure{false, r.error()});
    if (auto r = write_blocks(); !r) return std::unexpected(AtHandFailure{false, r.error()});
    if (auto r = flush(); !r) return std::unexpected(AtHandFailure{true, r.error()});
    return {};
  }
  const std::size_t whole = data.size() - data.size() % kCopyBufferSize;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, p + done, std::min(data.size() - done, kWritePiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (done >= whole) return std::unexpected(AtHandFailure{true, os_error_text(err)});
      // Block by block, the blocks after the failing one would never have been read.
      const std::size_t block_end = (done / kCopyBufferSize + 1) * kCopyBufferSize;
      buffer_.assign(p + done, p + block_end);
      return std::unexpected(AtHandFailure{false, os_error_text(err)});
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> finish_copy(TargetFile& file, std::string_view name, std::span<const std::byte> data,
                                             const std::optional<std::string>& read_error) {
  auto written = file.write_at_hand(data);
  if (!written && !written.error().in_last_piece) {
    (void)file.flush();
    return std::unexpected(entry_extract_error(name, written.error().error));
  }
  // A failing last piece of data the reading ended badly after is only a best-effort write.
  if (!written && !read_error) return std::unexpected(entry_save_error(name, written.error().error));
  if (read_error) {
    (void)file.flush();
    return std::unexpected(entry_extract_error(name, *read_error));
  }
  if (auto f = file.flush(); !f) return std::unexpected(entry_save_error(name, f.error()));
  return {};
}

std::uint64_t TargetFile::size() const {
  struct stat st;
  return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

int TargetFile::release() {
  buffer_.clear();
  return std::exchange(fd_, -1);
}

void TargetFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace qlb::engine
