// The desktop's own settings page for default applications, where one is installed.
// Each desktop ships it under its own desktop id; the first one present is started.

#include "desktop_launch.hpp"
#include "glib_handle.hpp"
#include "quillbark/os/system.hpp"

namespace qlb::os {

std::expected<void, std::string> open_default_apps_settings() {
  static constexpr const char* kSettingsIds[] = {
      "gnome-default-apps-panel.desktop",  // GNOME Settings, "Default Applications"
      "kcm_componentchooser.desktop",      // KDE System Settings, "Default Applications"
      "xfce4-mime-settings.desktop",       // Xfce, "MIME Type Editor"
      "lxqt-config-file-associations.desktop",
  };
  for (const char* id : kSettingsIds) {
    linux_backend::GObjectPtr<GDesktopAppInfo> app(linux_backend::gio().desktop_app_info_new(id));
    if (app) return linux_backend::launch_app(linux_backend::as_app_info(app.get()), nullptr);
  }
  return std::unexpected(std::string("no default-applications settings are installed"));
}

}  // namespace qlb::os
