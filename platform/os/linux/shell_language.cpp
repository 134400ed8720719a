// The Linux counterpart of the registry value `Language`: a GLib key file in the user's
// configuration folder, group "Quillbark", with the same value names as the registry key.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "glib_handle.hpp"
#include "quillbark/common/os_error.hpp"
#include "quillbark/os/system.hpp"

namespace qlb::os {
namespace {

struct KeyFileFree {
  void operator()(GKeyFile* k) const { linux_backend::gio().key_file_free(k); }
};

// Writes beside the target and renames over it, so a failed write leaves the old value.
std::expected<void, std::string> replace_file(const std::string& target, const char* data, std::size_t size) {
  std::string temp = target + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(last_os_error_text());
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(os_error_text(saved));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(saved));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> store_shell_language(std::string_view language) {
  const linux_backend::GioCalls& gio = linux_backend::gio();
  std::string folder = std::string(gio.get_user_config_dir()) + "/quillbark";
  if (gio.mkdir_with_parents(folder.c_str(), 0700) != 0) return std::unexpected(last_os_error_text());
  std::string file = folder + "/settings.ini";

  std::unique_ptr<GKeyFile, KeyFileFree> keys(gio.key_file_new());
  // Other values (InstallDir) live in the same file and must survive; a missing or
  // unreadable file simply starts empty, as a missing registry key would be created.
  gio.key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  gio.key_file_set_string(keys.get(), "Quillbark", "Language", std::string(language).c_str());
  gsize size = 0;
  linux_backend::GCharPtr data(gio.key_file_to_data(keys.get(), &size, nullptr));
  return replace_file(file, data.get(), size);
}

}  // namespace qlb::os
