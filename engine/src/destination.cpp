#include "destination.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"

namespace qlb::engine {
namespace fs = std::filesystem;
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The relative path's components as join_target takes them: '/' and '\' separate,
// "." is dropped, ".." removes the component before it.
std::vector<std::string> components(std::string_view relative) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < relative.size()) {
    const std::size_t start = i;
    while (i < relative.size() && relative[i] != '/' && relative[i] != '\\') ++i;
    const std::string_view part = relative.substr(start, i - start);
    if (i < relative.size()) ++i;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// The relative path with '/' between its components as `components` reads them; most names
// already are so and are taken as they come.
std::string way_of(std::string_view relative) {
  bool plain = !relative.empty();
  for (std::size_t start = 0; plain && start <= relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    plain = !part.empty() && part != "." && part != ".." && part.find('\\') == std::string_view::npos;
    start = end + 1;
  }
  if (plain) return std::string(relative);
  const auto parts = components(relative);
  return joined(parts, parts.size());
}

struct WayError {
  bool through_link = false;
  int error = 0;
  std::size_t depth = 0;  // components up to and including the one that failed
};

bool is_link_at(int folder, const std::string& name) {
  struct stat st;
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The kernel resolves the whole way at once and refuses any link on it.
std::optional<std::expected<Fd, WayError>> open_whole_way(int base, const std::vector<std::string>& parts,
                                                          std::size_t count) {
#ifdef SYS_openat2
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path = joined(parts, count);
  const long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
  if (fd >= 0) return Fd(static_cast<int>(fd));
  if (errno == ELOOP) return std::unexpected(WayError{true, ELOOP, count});
#else
  (void)base, (void)parts, (void)count;
#endif
  // Missing folders, a kernel without the call, a way too long for one path: walk it.
  return std::nullopt;
}

// Creates a new file at the whole way in one call, the kernel refusing any link on the way and
// anything already at the target; -1 when it cannot, for whatever reason.
int create_new_file(int base, std::string_view relative) {
#ifdef SYS_openat2
  const std::string path = way_of(relative);
  if (path.empty()) return -1;
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  how.mode = 0666;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how));
#else
  (void)base, (void)relative;
  return -1;
#endif
}

// Opens the first `count` components beneath `base` as folders, creating missing ones when
// asked, one by one and never following a link.
std::expected<Fd, WayError> open_way(int base, const std::vector<std::string>& parts, std::size_t count, bool create) {
  if (count == 0) return Fd(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (auto whole = open_whole_way(base, parts, count)) return std::move(*whole);
  Fd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = parts[i];
    int fd = ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(WayError{false, errno, i + 1});
      fd = ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      const int err = errno;
      if ((err == ENOTDIR || err == ELOOP) && is_link_at(current.get(), name))
        return std::unexpected(WayError{true, ELOOP, i + 1});
      return std::unexpected(WayError{false, err, i + 1});
    }
    current = Fd(fd);
  }
  return current;
}

std::error_code system_error(int err) { return std::error_code(err, std::system_category()); }

}  // namespace

std::expected<Destination, std::string> Destination::prepare(const std::string& output_dir,
                                                             const std::string& archive) {
  std::error_code ec;
  fs::create_directories(fs::path(output_dir), ec);
  if (ec) return std::unexpected(qlb::format("대상 폴더를 만들지 못했습니다: {}", os_error_text(ec)));
  fs::path base = fs::canonical(fs::path(output_dir), ec);
  if (ec) return std::unexpected(output_folder_check_error(ec));
  // The folder the user chose may itself be reached through links; from here on nothing is.
  const int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(output_folder_check_error(system_error(errno)));
  Destination destination(std::move(base), fd);
  destination.protect(archive);
  return destination;
}

Destination::Destination(Destination&& other) noexcept
    : base_(std::move(other.base_)), fd_(std::exchange(other.fd_, -1)), protected_(std::move(other.protected_)) {}

Destination::~Destination() {
  if (fd_ >= 0) ::close(fd_);
}

void Destination::protect(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) protected_.push_back({st.st_dev, st.st_ino});
}

TargetState Destination::look(std::string_view relative) const {
  const auto parts = components(relative);
  if (parts.empty()) return TargetState::Exists;  // the destination folder itself
  auto folder = open_way(fd_, parts, parts.size() - 1, false);
  if (!folder) return folder.error().through_link ? TargetState::ThroughLink : TargetState::Absent;
  struct stat st;
  if (::fstatat(folder->get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return TargetState::Absent;
  // A hard link or another spelling of the archive is the archive all the same.
  for (const FileId& id : protected_)
    if (id.device == st.st_dev && id.inode == st.st_ino) return TargetState::ArchiveItself;
  return TargetState::Exists;
}

std::expected<bool, std::string> Destination::make_folder(std::string_view relative) const {
  const auto parts = components(relative);
  auto folder = open_way(fd_, parts, parts.size(), true);
  if (folder) return true;
  if (folder.error().through_link) return false;
  return std::unexpected(
      create_folder_error(join_target(base_, joined(parts, folder.error().depth)), system_error(folder.error().error)));
}

std::expected<bool, std::string> Destination::make_parent(std::string_view relative) const {
  const auto parts = components(relative);
  if (parts.size() <= 1) return true;
  auto folder = open_way(fd_, parts, parts.size() - 1, true);
  if (folder) return true;
  if (folder.error().through_link) return false;
  return std::unexpected(
      create_folder_error(join_target(base_, joined(parts, folder.error().depth)), system_error(folder.error().error)));
}

std::expected<std::optional<TargetFile>, std::string> Destination::create_file(std::string_view relative) const {
  const auto parts = components(relative);
  if (parts.empty()) return std::unexpected(file_create_error(base_, system_error(EISDIR)));
  auto folder = open_way(fd_, parts, parts.size() - 1, true);
  if (!folder) {
    if (folder.error().through_link) return std::nullopt;
    return std::unexpected(
        create_folder_error(join_target(base_, joined(parts, folder.error().depth)), system_error(folder.error().error)));
  }
  const char* name = parts.back().c_str();
  // A link at the target itself is replaced by the file, never written through.
  if (is_link_at(folder->get(), parts.back())) ::unlinkat(folder->get(), name, 0);
  const int fd = ::openat(folder->get(), name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(file_create_error(target_path(relative), system_error(errno)));
  return std::optional<TargetFile>(TargetFile(fd));
}

std::expected<std::optional<TargetFile>, std::string> Destination::open_target(std::string_view relative,
                                                                              bool overwrite) const {
  // Most targets are new files in a folder that is there already: for them one call does what the
  // steps below take seven for, as nothing is there to keep or to check and no link is on the way.
  // Whatever else the target meets (a missing folder, something there, a link, an error) the steps decide.
  if (const int fd = create_new_file(fd_, relative); fd >= 0)
    return std::optional<TargetFile>(TargetFile(fd));
  if (!may_write(look(relative), overwrite)) return std::nullopt;
  return create_file(relative);
}

void Destination::remove_file(std::string_view relative) const {
  const auto parts = components(relative);
  if (parts.empty()) return;
  auto folder = open_way(fd_, parts, parts.size() - 1, false);
  if (folder) ::unlinkat(folder->get(), parts.back().c_str(), 0);
}

}  // namespace qlb::engine
