#include "archive_path.hpp"

#include <sys/stat.h>

#include <string>

namespace qlb::engine {

std::optional<std::string> refuse_archive_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::string("파일을 열지 못했습니다: the path holds a NUL character");
  // stat() reads the metadata without opening the file, so a FIFO never blocks here.
  struct stat st;
  const std::string name(path);
  if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::string("파일을 열지 못했습니다: not a regular file");
  return std::nullopt;
}

}  // namespace qlb::engine
