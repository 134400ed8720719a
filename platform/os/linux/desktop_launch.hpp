// Starting a desktop application on files, the way the desktop itself does.
#pragma once

#include <expected>
#include <string>

#include "gio_library.hpp"

namespace qlb::os::linux_backend {

// Opens `target` with the default application of `content_type`, without waiting for it.
std::expected<void, std::string> launch_default_for(const char* content_type, GFile* target);

// Starts `app` with no files, without waiting for it.
std::expected<void, std::string> launch_app(GAppInfo* app, GList* files);

}  // namespace qlb::os::linux_backend
