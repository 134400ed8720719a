#include "lha_headers.hpp"

#include "header_bytes.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

std::uint32_t le16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }

// Headers beyond this many are not walked: the check is about sizes, not counts.
constexpr int kMaxHeaders = 100'000;

}  // namespace

std::optional<std::string> refuse_lha_header_sizes(int fd, std::uint64_t file_size) {
  std::uint64_t pos = 0;
  for (int n = 0; n < kMaxHeaders && pos + 32 <= file_size; ++n) {
    unsigned char h[32];
    if (!read_bytes_at(fd, pos, reinterpret_cast<char*>(h), sizeof h)) return std::nullopt;
    if (h[0] == 0) return std::nullopt;  // the end marker
    const std::uint64_t packed = le32(h + 7);
    std::uint64_t header = 0;
    switch (h[20]) {
      case 0:
      case 1: header = std::uint64_t{h[0]} + 2; break;  // level 1's extended headers count in `packed`
      case 2: header = le16(h); break;
      case 3: {
        header = le32(h + 24);
        if (header > file_size - pos)
          return qlb::format("The LHA header at offset {} declares {} bytes, more than the file holds", pos, header);
        // Extended headers follow the 32 fixed bytes; each ends with the size of the next
        // (type byte, data, that size), the first size being the fixed part's last field.
        std::uint64_t at = 32, next = le32(h + 28);
        while (next != 0) {
          if (next < 5 || next > header || at > header - next)
            return qlb::format("An extended LHA header at offset {} declares {} bytes, more than its header holds",
                               pos + at, next);
          unsigned char size[4];
          if (!read_bytes_at(fd, pos + at + next - 4, reinterpret_cast<char*>(size), 4)) return std::nullopt;
          at += next;
          next = le32(size);
        }
        break;
      }
      default: return std::nullopt;  // not a header this walk knows: libarchive decides
    }
    pos += header + packed;
  }
  return std::nullopt;
}

}  // namespace qlb::multiformat
