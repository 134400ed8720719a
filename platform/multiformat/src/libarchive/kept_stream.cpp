#include "kept_stream.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "quillbark/common/os_error.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::size_t kPage = 4u << 20;
constexpr std::uint64_t kSpaceCheckEvery = 64u << 20;
constexpr std::uint64_t kFreeEvery = 8u << 20;  // replayed bytes of the file given back at a time

int open_temporary_file() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return -1;
  // Unnamed where the file system allows it, so nothing is left behind even by a crash.
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = (folder / "qlb-kept-XXXXXX").string();
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& info) {
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

KeptStream::KeptStream(FileIdentity source, Limits limits) : source_(source), limits_(limits) {}

KeptStream::~KeptStream() {
  if (fd_ >= 0) close(fd_);
}

void KeptStream::give_up() {
  given_up_ = true;
  pages_.clear();
  block_sizes_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void KeptStream::append(std::span<const char> block) {
  if (given_up_ || ended_ || block.empty()) return;
  if (block.size() > UINT32_MAX) return give_up();
  if (first_file_block_ == SIZE_MAX && memory_used_ + block.size() <= limits_.memory_bytes) {
    if (pages_.empty() || page_fill_ + block.size() > pages_.back().size) {
      const std::size_t size = std::max(kPage, block.size());
      pages_.push_back({std::make_unique_for_overwrite<char[]>(size), size});
      page_fill_ = 0;
    }
    std::memcpy(pages_.back().bytes.get() + page_fill_, block.data(), block.size());
    page_fill_ += block.size();
    memory_used_ += block.size();
  } else {
    if (first_file_block_ == SIZE_MAX) first_file_block_ = block_sizes_.size();
    if (!append_to_file(block)) return give_up();
  }
  block_sizes_.push_back(static_cast<std::uint32_t>(block.size()));
  kept_bytes_ += block.size();
}

bool KeptStream::append_to_file(std::span<const char> block) {
  if (fd_ < 0 && !open_file()) return false;
  if (file_bytes_ >= next_space_check_) {
    // The kept bytes must not take the room the extracted files are about to need.
    struct statvfs space {};
    if (fstatvfs(fd_, &space) != 0) return false;
    if (static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < limits_.free_space_kept + kSpaceCheckEvery)
      return false;
    next_space_check_ = file_bytes_ + kSpaceCheckEvery;
  }
  std::size_t done = 0;
  while (done < block.size()) {
    ssize_t n = ::write(fd_, block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  file_bytes_ += block.size();
  return true;
}

bool KeptStream::open_file() {
  fd_ = open_temporary_file();
  return fd_ >= 0;
}

void KeptStream::end(std::optional<std::string> failure) {
  if (ended_) return;
  ended_ = true;
  failure_ = std::move(failure);
}

std::expected<std::span<const char>, std::string> KeptStream::next_block() {
  if (next_block_ == block_sizes_.size()) {
    if (failure_) return std::unexpected(*failure_);
    return std::span<const char>();
  }
  const std::size_t index = next_block_++;
  const std::size_t size = block_sizes_[index];
  if (index < first_file_block_) {
    // The writer began a new page wherever a block did not fit the last one; a page
    // left behind is freed at once.
    if (read_offset_ + size > pages_[read_page_].size) {
      pages_[read_page_].bytes.reset();
      ++read_page_;
      read_offset_ = 0;
    }
    const char* bytes = pages_[read_page_].bytes.get() + read_offset_;
    read_offset_ += size;
    return std::span<const char>(bytes, size);
  }
  if (index == first_file_block_) pages_.clear();
  if (file_block_size_ < size) {
    file_block_ = std::make_unique_for_overwrite<char[]>(size);
    file_block_size_ = size;
  }
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd_, file_block_.get() + done, size - done, static_cast<off_t>(file_offset_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error_text());
    if (n == 0) return std::unexpected(std::string("The kept copy of the decoded archive ended early"));
    done += static_cast<std::size_t>(n);
  }
  file_offset_ += size;
  if (file_offset_ - file_freed_ >= kFreeEvery) {
    // Best effort: a file system without holes keeps the bytes until the file is closed.
    (void)fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(file_freed_),
                    static_cast<off_t>(file_offset_ - file_freed_));
    file_freed_ = file_offset_;
  }
  return std::span<const char>(file_block_.get(), size);
}

}  // namespace qlb::multiformat
