#include "gio_library.hpp"

#include "quillbark/common/loaded_library.hpp"

namespace qlb::os::linux_backend {
namespace {

// GIO's own soname: its symbols, and those of GObject and GLib it depends on, are found
// through its handle.
constexpr const char* kGioLibrary = "libgio-2.0.so.0";

GioCalls load() {
  void* library = load_library(kGioLibrary);
  GioCalls c{};
#define QLB_GIO_TAKE(field) take_function(library, c.field, "g_" #field)
  QLB_GIO_TAKE(free);
  QLB_GIO_TAKE(error_free);
  QLB_GIO_TAKE(object_unref);
  QLB_GIO_TAKE(get_user_config_dir);
  QLB_GIO_TAKE(mkdir_with_parents);
  QLB_GIO_TAKE(key_file_new);
  QLB_GIO_TAKE(key_file_free);
  QLB_GIO_TAKE(key_file_load_from_file);
  QLB_GIO_TAKE(key_file_set_string);
  QLB_GIO_TAKE(key_file_to_data);
  QLB_GIO_TAKE(content_type_guess);
  QLB_GIO_TAKE(content_type_is_unknown);
  QLB_GIO_TAKE(app_info_get_default_for_type);
  QLB_GIO_TAKE(app_info_get_id);
  QLB_GIO_TAKE(app_info_get_display_name);
  QLB_GIO_TAKE(app_info_get_commandline);
  QLB_GIO_TAKE(app_info_get_icon);
  QLB_GIO_TAKE(app_info_launch);
  QLB_GIO_TAKE(desktop_app_info_new);
  QLB_GIO_TAKE(icon_to_string);
  QLB_GIO_TAKE(file_new_for_path);
  QLB_GIO_TAKE(file_get_parent);
  QLB_GIO_TAKE(file_get_uri);
  QLB_GIO_TAKE(bus_get_sync);
  QLB_GIO_TAKE(dbus_connection_call_sync);
  QLB_GIO_TAKE(variant_new);
  QLB_GIO_TAKE(variant_unref);
#undef QLB_GIO_TAKE
  // The library stays loaded for the life of the process, as a linked one would.
  return c;
}

}  // namespace

const GioCalls& gio() {
  static const GioCalls calls = load();
  return calls;
}

}  // namespace qlb::os::linux_backend
