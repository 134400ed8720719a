// Checks made on the archive's path before any reader sees it. A path with a NUL inside
// names one file to the system (the text before the NUL) and another to the reader
// choice (the text after it), so it is refused. A FIFO, device or folder named like an
// archive would block or mislead the first read, so only a regular file is opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qlb::engine {

// The refusal text, or none when the readers may go on. A path whose metadata cannot be
// read is left to the reader, which reports the system's error in its own text.
std::optional<std::string> refuse_archive_path(std::string_view path);

}  // namespace qlb::engine
