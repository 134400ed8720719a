#include "archive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "quillbark/common/os_error.hpp"

namespace qlb::multiformat {

std::expected<ArchiveFile, std::string> ArchiveFile::open(std::string_view path) {
  auto file = open_if_present(path);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::unexpected(os_error_text(ENOENT));
  return std::move(**file);
}

std::expected<std::optional<ArchiveFile>, std::string> ArchiveFile::open_if_present(std::string_view path) {
  std::string name(path);
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(last_os_error_text());
  }
  ArchiveFile file(fd, 0);
  struct stat info {};
  if (fstat(fd, &info) != 0) return std::unexpected(last_os_error_text());
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  file.length_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), length_(other.length_) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    length_ = other.length_;
  }
  return *this;
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> ArchiveFile::read_at(std::uint64_t offset, std::span<unsigned char> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    ssize_t got = pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::expected<bool, std::string> ArchiveFile::read_exact(std::uint64_t offset, std::span<unsigned char> into) const {
  auto got = read_at(offset, into);
  if (!got) return std::unexpected(got.error());
  return *got == into.size();
}

codecs::ByteSource ArchiveFile::range(std::uint64_t offset, std::uint64_t length) const {
  std::uint64_t end = offset > length_ ? offset : offset + std::min(length, length_ - offset);
  return [this, pos = offset, end](std::span<unsigned char> into) mutable -> std::expected<std::size_t, std::string> {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), end - pos));
    auto got = read_at(pos, into.first(want));
    if (!got) return got;
    pos += *got;
    return *got;
  };
}

}  // namespace qlb::multiformat
