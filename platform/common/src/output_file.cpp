#include "quillbark/common/output_file.hpp"

#include <cerrno>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <system_error>

#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"

namespace qlb {
namespace {

#ifndef _WIN32
// A link found at the target is replaced by the file, never written through.
std::FILE* open_no_follow(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) ::close(fd);
  return f;
}
#endif

}  // namespace

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(qlb::format("can't open destination file: {}", os_error_text(ec)));
  }
  errno = 0;
#ifdef _WIN32
  std::FILE* f = _wfopen(path.c_str(), L"wb");
#else
  std::FILE* f = open_no_follow(path);
#endif
  if (f == nullptr) return std::unexpected(qlb::format("can't open destination file: {}", os_error_text(errno != 0 ? errno : EIO)));
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return OutputFile(path, f);
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!kept_ && !path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

std::expected<void, std::string> OutputFile::write(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};
  errno = 0;
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size())
    return std::unexpected(qlb::format("I/O error: {}", os_error_text(errno != 0 ? errno : EIO)));
  return {};
}

std::expected<void, std::string> OutputFile::commit(std::optional<std::chrono::system_clock::time_point> modified) {
  errno = 0;
  // The data goes out first, so that closing cannot change the time set below.
  if (std::fflush(file_) != 0) {
    std::fclose(file_);
    file_ = nullptr;
    return std::unexpected(qlb::format("I/O error: {}", os_error_text(errno != 0 ? errno : EIO)));
  }
  if (modified) set_modified(*modified);
  errno = 0;
  int rc = std::fclose(file_);
  file_ = nullptr;
  if (rc != 0) return std::unexpected(qlb::format("I/O error: {}", os_error_text(errno != 0 ? errno : EIO)));
  kept_ = true;
  return {};
}

void OutputFile::set_modified(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Whole seconds by flooring, so a time before 1970 keeps a non-negative fraction.
  const auto since = when.time_since_epoch();
  const auto seconds = floor<std::chrono::seconds>(since);
#ifdef _WIN32
  // The file clock counts from 2174 in the same 64-bit nanoseconds: a time before about 1882
  // cannot be converted, and is left unset like any other that cannot be stored.
  constexpr auto kFileClockEpoch = std::chrono::seconds(6'437'664'000);
  if (seconds < duration_cast<std::chrono::seconds>(system_clock::duration::min()) + kFileClockEpoch + std::chrono::seconds(1))
    return;
  std::error_code ec;
  std::filesystem::last_write_time(path_, file_clock::from_sys(time_point_cast<system_clock::duration>(when)), ec);
#else
  const auto nanos = duration_cast<nanoseconds>(since - seconds).count();
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds.count()), static_cast<long>(nanos)}};
  const int fd = ::fileno(file_);
  if (::futimens(fd, times) != 0) return;
  // A file system that cannot hold the time clamps it (ext4 before 1901, for instance): a time
  // that cannot be stored is left unset, so the file keeps its time of writing.
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_mtim.tv_sec != static_cast<time_t>(seconds.count())) {
    const struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, now);
  }
#endif
}

}  // namespace qlb
