// Owning handles for the GLib and GIO objects the Linux backend touches, so that every
// early return frees what it took.
#pragma once

#include <memory>
#include <string>

#include "gio_library.hpp"

namespace qlb::os::linux_backend {

struct GObjectUnref {
  void operator()(gpointer p) const { if (p) gio().object_unref(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { gio().free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { if (e) gio().error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// GIO's errors carry no errno, so their own message is the system's text here.
inline std::string error_text(const GError* error) {
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

}  // namespace qlb::os::linux_backend
