#include "desktop_launch.hpp"

#include "glib_handle.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::os::linux_backend {

std::expected<void, std::string> launch_app(GAppInfo* app, GList* files) {
  GError* raw = nullptr;
  if (!gio().app_info_launch(app, files, nullptr, &raw)) {
    GErrorPtr error(raw);
    return std::unexpected(error_text(error.get()));
  }
  return {};
}

std::expected<void, std::string> launch_default_for(const char* content_type, GFile* target) {
  GObjectPtr<GAppInfo> app(gio().app_info_get_default_for_type(content_type, FALSE));
  if (!app) return std::unexpected(qlb::format("no application is set to open {}", content_type));
  GList files{target, nullptr, nullptr};
  return launch_app(app.get(), &files);
}

}  // namespace qlb::os::linux_backend
