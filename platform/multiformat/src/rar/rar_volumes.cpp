/*
 * Finds and opens the volumes of a RAR set as POSIX file descriptors, keeping each volume's
 * descriptor, name and size in parallel vectors indexed by volume number. next_volume_name works
 * out the name of the following volume, either by adding one to the last run of digits in the file
 * name or by stepping the extension. open_next opens that name after the last volume opened, so
 * open_first must come first. read does exact-size positioned reads that report a short file as
 * false rather than as an error.
 */
#include "rar_volumes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"

namespace qlb::multiformat::rar {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Adds one to the decimal number in s[from, to), widening it when it overflows.
void increment_digits(std::string& s, std::size_t from, std::size_t to) {
  // Digits are stepped from the right with carry; example "09" becomes "10", and "99" carries
  // through every digit to "00" and gets a leading '1' to become "100".
  for (std::size_t i = to; i-- > from;) {
    if (s[i] != '9') {
      ++s[i];
      return;
    }
    s[i] = '0';
  }
  s.insert(from, 1, '1');
}

}  // namespace

std::string base_name(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> next_volume_name(const std::string& path, VolumeNaming naming) {
  // name_at is where the file name begins, so dots and digits in directory names are never
  // touched.
  const std::size_t name_at = path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_at) return std::nullopt;
  std::string next = path;
  if (naming == VolumeNaming::PartNumbers) {
    // The last run of digits before the extension: name.part07.rar.
    std::size_t end = dot;
    while (end > name_at && !is_digit(next[end - 1])) --end;
    std::size_t start = end;
    while (start > name_at && is_digit(next[start - 1])) --start;
    if (start == end) return std::nullopt;
    increment_digits(next, start, end);
    return next;
  }
  // .rar -> .r00; .r00 ... .r99 -> next number; .r99 -> .s00.
  std::string ext = next.substr(dot + 1);
  // Only the first two letters are checked; "name.rar" becomes "name.r00", keeping the case of the
  // first letter.
  if (ext.size() == 3 && (ext[0] == 'r' || ext[0] == 'R') && (ext[1] == 'a' || ext[1] == 'A')) {
    next.replace(dot + 2, 2, "00");
    return next;
  }
  // Example "r05" becomes "r06", while "r99" steps its letter to give "s00".
  if (ext.size() == 3 && is_digit(ext[1]) && is_digit(ext[2])) {
    if (ext[1] == '9' && ext[2] == '9') {
      next[dot + 1] = static_cast<char>(next[dot + 1] + 1);
      next.replace(dot + 2, 2, "00");
    } else {
      // Two digits cannot overflow here, as 99 is handled above.
      increment_digits(next, dot + 2, dot + 4);
    }
    return next;
  }
  return std::nullopt;
}

VolumeSet::~VolumeSet() {
  for (int fd : fds_) close(fd);
}

std::expected<void, std::string> VolumeSet::open_path(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error_text());
  struct stat info {};
  // When fstat fails, st_mode is still zero, so the directory test is false and errno is reported;
  // errno is saved before close can change it.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    close(fd);
    return std::unexpected(os_error_text(error));
  }
  fds_.push_back(fd);
  names_.push_back(path);
  lengths_.push_back(static_cast<std::uint64_t>(info.st_size));
  return {};
}

std::expected<void, std::string> VolumeSet::open_first(const std::string& path) { return open_path(path); }

std::expected<void, std::string> VolumeSet::open_next(VolumeNaming naming) {
  // names_.back() needs at least one open volume, so open_first must have succeeded.
  auto next = next_volume_name(names_.back(), naming);
  if (!next)
    return std::unexpected(qlb::format("The archive continues in another volume, but the name '{}' gives no way to find it",
                                       base_name(names_.back())));
  if (auto opened = open_path(*next); !opened)
    return std::unexpected(qlb::format("The volume '{}' is missing: {}", base_name(*next), opened.error()));
  return {};
}

std::expected<bool, std::string> VolumeSet::read(std::size_t volume, std::uint64_t offset, void* out,
                                                 std::size_t size) const {
  // The range is checked by subtraction, so offset plus size cannot overflow; a request past the
  // end returns false without reading.
  if (offset > lengths_[volume] || size > lengths_[volume] - offset) return false;
  auto* at = static_cast<char*>(out);
  while (size > 0) {
    ssize_t n = pread(fds_[volume], at, size, static_cast<off_t>(offset));
    if (n < 0) {
      // A read interrupted by a signal is retried; a read that returns 0 means the file ended
      // early, which also gives false.
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    if (n == 0) return false;
    at += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace qlb::multiformat::rar
