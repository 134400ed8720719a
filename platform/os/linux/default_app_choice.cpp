// The user's default application for an extension, as the desktop keeps it: the
// extension names a MIME type through the shared MIME database, and mimeapps.list (or the
// installed applications) names the default application of that type by desktop id.

#include <string>

#include "glib_handle.hpp"
#include "quillbark/os/system.hpp"

namespace qlb::os {

using linux_backend::gio;
using linux_backend::GCharPtr;
using linux_backend::GObjectPtr;

std::optional<std::string> chosen_app_id(std::string_view extension) {
  std::string name = "file." + std::string(extension);
  GCharPtr type(gio().content_type_guess(name.c_str(), nullptr, 0, nullptr));
  if (!type || gio().content_type_is_unknown(type.get())) return std::nullopt;
  GObjectPtr<GAppInfo> app(gio().app_info_get_default_for_type(type.get(), FALSE));
  if (!app || !gio().app_info_get_id(app.get())) return std::nullopt;
  return std::string(gio().app_info_get_id(app.get()));
}

std::optional<std::string> app_text(std::string_view app_id, AppText which) {
  // A desktop entry has one name, so there is no separate application name to fall back to.
  if (which == AppText::application_name) return std::nullopt;
  GObjectPtr<GDesktopAppInfo> app(gio().desktop_app_info_new(std::string(app_id).c_str()));
  if (!app) return std::nullopt;
  GAppInfo* info = linux_backend::as_app_info(app.get());
  const char* text = nullptr;
  GCharPtr icon_text;
  switch (which) {
    case AppText::display_name: text = gio().app_info_get_display_name(info); break;
    case AppText::open_command: text = gio().app_info_get_commandline(info); break;
    case AppText::icon:
      if (GIcon* icon = gio().app_info_get_icon(info)) icon_text.reset(gio().icon_to_string(icon));
      text = icon_text.get();
      break;
    case AppText::application_name: break;
  }
  if (!text) return std::nullopt;
  return std::string(text);
}

}  // namespace qlb::os
