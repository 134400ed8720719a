#include "archive_path.hpp"

#include <string>

namespace qlb::engine {

std::optional<std::string> refuse_archive_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::string("파일을 열지 못했습니다: the path holds a NUL character");
  return std::nullopt;
}

}  // namespace qlb::engine
