// What an entry's record says about its kind, its Unix mode and the path it may be written to.
#include <vector>

#include "quillbark/common/charset.hpp"
#include "quillbark/zip/zip.hpp"

namespace qlb::zip {

bool names_folder(std::string_view raw_name) {
  return !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\');
}

bool EntryRecord::is_dir() const { return names_folder(raw_name); }

std::optional<std::uint32_t> EntryRecord::unix_mode() const {
  if (external_attributes == 0) return std::nullopt;
  switch (made_by_system) {
    case 0: {  // MS-DOS attribute bits only: folder 0x10, read-only 0x01
      std::uint32_t mode = (external_attributes & 0x10) != 0 ? 040775 : 0100664;
      if ((external_attributes & 0x01) != 0) mode &= 0140555;
      return mode;
    }
    case 3:
      return (external_attributes >> 16) & 0xF1FF;
    default:
      // Other systems may still carry a Unix mode in the high half; only trust it when one is there.
      if (external_attributes > 0xFFFF) return (external_attributes >> 16) & 0xF1FF;
      return std::nullopt;
  }
}

std::optional<std::string> EntryRecord::enclosed_name() const {
  if (raw_name.find('\0') != std::string::npos) return std::nullopt;
  std::string name = charset::is_valid_utf8(raw_name) ? raw_name : charset::cp437_to_utf8(raw_name);

  // Absolute forms: a root ('/' or '\', which also covers shares and \\?\ paths) or a drive letter.
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return std::nullopt;

  // Resolve the components by name; a ".." that would leave the top refuses the whole name.
  std::vector<std::string_view> parts;
  std::string_view rest(name);
  while (true) {
    std::size_t cut = rest.find_first_of("/\\");
    std::string_view part = rest.substr(0, cut);
    // On Windows "name:stream" is an alternate data stream and "D:x" a drive-relative path.
    if (part.find(':') != std::string_view::npos) return std::nullopt;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::string path;
  for (std::string_view part : parts) {
    if (!path.empty()) path.push_back('/');
    path.append(part);
  }
  return path;
}

}  // namespace qlb::zip
