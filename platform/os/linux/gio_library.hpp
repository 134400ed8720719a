// GIO and GLib, loaded when a system service first needs them instead of with the program.
// The command harness and the archive commands never touch them, and loading GIO with its
// dependencies (GObject, GLib, libmount, libblkid, libselinux, PCRE2, libffi) at start-up
// was a third of the loader's work there. In the desktop program the window toolkit has
// loaded them already, and the first call only finds them.
#pragma once

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace qlb::os::linux_backend {

// The functions of GIO and GLib the Linux backend calls, with the types of their declarations.
struct GioCalls {
  decltype(&::g_free) free;
  decltype(&::g_error_free) error_free;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_get_user_config_dir) get_user_config_dir;
  decltype(&::g_mkdir_with_parents) mkdir_with_parents;
  decltype(&::g_key_file_new) key_file_new;
  decltype(&::g_key_file_free) key_file_free;
  decltype(&::g_key_file_load_from_file) key_file_load_from_file;
  decltype(&::g_key_file_set_string) key_file_set_string;
  decltype(&::g_key_file_to_data) key_file_to_data;
  decltype(&::g_content_type_guess) content_type_guess;
  decltype(&::g_content_type_is_unknown) content_type_is_unknown;
  decltype(&::g_app_info_get_default_for_type) app_info_get_default_for_type;
  decltype(&::g_app_info_get_id) app_info_get_id;
  decltype(&::g_app_info_get_display_name) app_info_get_display_name;
  decltype(&::g_app_info_get_commandline) app_info_get_commandline;
  decltype(&::g_app_info_get_icon) app_info_get_icon;
  decltype(&::g_app_info_launch) app_info_launch;
  decltype(&::g_desktop_app_info_new) desktop_app_info_new;
  decltype(&::g_icon_to_string) icon_to_string;
  decltype(&::g_file_new_for_path) file_new_for_path;
  decltype(&::g_file_get_parent) file_get_parent;
  decltype(&::g_file_get_uri) file_get_uri;
  decltype(&::g_bus_get_sync) bus_get_sync;
  decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync;
  decltype(&::g_variant_new) variant_new;
  decltype(&::g_variant_unref) variant_unref;
};

// The calls, GIO loaded at the first use. GIO is a dependency of the program as much as a
// linked library: when it cannot be loaded, the process ends as it would have at start-up.
const GioCalls& gio();

// A desktop application as the application it implements: a GObject instance pointer is
// also its pointer as any of its interfaces, which is what G_APP_INFO() returns without
// the type check that would take another GObject call.
inline GAppInfo* as_app_info(GDesktopAppInfo* app) { return reinterpret_cast<GAppInfo*>(app); }

}  // namespace qlb::os::linux_backend
