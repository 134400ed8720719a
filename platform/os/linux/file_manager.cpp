// The freedesktop file manager: a selection goes through the FileManager1 D-Bus interface,
// which file managers implement to show items selected in their folder; a folder is
// opened by the desktop's default handler of inode/directory.

#include <string>

#include "desktop_launch.hpp"
#include "glib_handle.hpp"
#include "quillbark/os/system.hpp"

namespace qlb::os {
namespace {

using linux_backend::gio;
using linux_backend::GCharPtr;
using linux_backend::GErrorPtr;
using linux_backend::GObjectPtr;

// The file manager may be started by D-Bus activation first; give it time, but not forever.
constexpr int kShowItemsTimeoutMs = 10'000;

bool show_items(GFile* file) {
  GObjectPtr<GDBusConnection> bus(gio().bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GCharPtr uri(gio().file_get_uri(file));
  const gchar* uris[] = {uri.get(), nullptr};
  GError* raw = nullptr;
  GVariant* reply = gio().dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", gio().variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      &raw);
  GErrorPtr error(raw);
  if (!reply) return false;
  gio().variant_unref(reply);
  return true;
}

}  // namespace

std::expected<void, std::string> show_in_file_manager(std::string_view path, bool select) {
  GObjectPtr<GFile> file(gio().file_new_for_path(std::string(path).c_str()));
  if (!select) return linux_backend::launch_default_for("inode/directory", file.get());
  if (show_items(file.get())) return {};
  // Without a file manager on the session bus, the file's folder is the nearest thing.
  GObjectPtr<GFile> folder(gio().file_get_parent(file.get()));
  return linux_backend::launch_default_for("inode/directory", folder ? folder.get() : file.get());
}

}  // namespace qlb::os
