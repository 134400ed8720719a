#include "arj_headers.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "../dos_text.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::arj {
namespace {

constexpr std::size_t kMaxBasic = 2600;
// Self-extracting programs put their code before the main header.
constexpr std::uint64_t kSfxSearch = 512 * 1024;
constexpr int kMaxExtended = 64;

std::uint32_t crc32_of(std::span<const unsigned char> bytes) {
  return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::unexpected<std::string> damaged(std::uint64_t at, const char* why) {
  return std::unexpected(qlb::format("The ARJ header at offset {} is damaged ({})", at, why));
}

std::string decode_name(std::string_view raw) {
  std::string text = looks_like_euc_kr(raw) ? charset::euc_kr_to_utf8(raw) : dos_name(raw);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

std::expected<std::optional<Block>, std::string> read_block(const ArchiveFile& file, std::uint64_t at) {
  auto cut = [] { return std::unexpected(std::string("The ARJ archive is cut short (in a header)")); };
  std::array<unsigned char, 4> head{};
  auto got = file.read_at(at, head);
  if (!got) return std::unexpected(got.error());
  if (*got < 4) return cut();
  if (head[0] != 0x60 || head[1] != 0xEA) return damaged(at, "no header mark");
  std::size_t basic = le16(head, 2);
  if (basic == 0) return std::nullopt;
  if (basic > kMaxBasic) return damaged(at, "it is too long");
  std::vector<unsigned char> bytes(basic + 4);
  auto read = file.read_exact(at + 4, bytes);
  if (!read) return std::unexpected(read.error());
  if (!*read) return cut();
  auto header = std::span<const unsigned char>(bytes).first(basic);
  if (crc32_of(header) != le32(bytes, basic)) return damaged(at, "its CRC does not match");
  std::size_t first = header[0];
  if (first < 30 || first > basic) return damaged(at, "its first part is too short");
  Block b;
  b.host_os = header[3];
  b.flags = header[4];
  b.method = header[5];
  b.file_type = header[6];
  b.modifier = header[7];
  b.packed = le32(header, 12);
  b.size = le32(header, 16);
  b.crc = le32(header, 20);
  b.mode = le16(header, 26);
  b.encryption = header[28];
  auto rest = header.subspan(first);
  auto nul = std::find(rest.begin(), rest.end(), 0);
  b.name = decode_name(std::string_view(reinterpret_cast<const char*>(rest.data()), static_cast<std::size_t>(nul - rest.begin())));

  // Extended headers carry nothing this reader needs; each is checked and passed over.
  std::uint64_t pos = at + 4 + basic + 4;
  for (int n = 0;; ++n) {
    std::array<unsigned char, 2> size{};
    auto s = file.read_exact(pos, size);
    if (!s) return std::unexpected(s.error());
    if (!*s) return cut();
    pos += 2;
    std::size_t ext = le16(size, 0);
    if (ext == 0) break;
    if (n == kMaxExtended) return damaged(at, "too many extended headers");
    std::vector<unsigned char> body(ext + 4);
    auto r = file.read_exact(pos, body);
    if (!r) return std::unexpected(r.error());
    if (!*r) return cut();
    if (crc32_of(std::span<const unsigned char>(body).first(ext)) != le32(body, ext))
      return damaged(at, "an extended header's CRC does not match");
    pos += ext + 4;
  }
  b.data = pos;
  return b;
}

std::expected<std::uint64_t, std::string> find_main_header(const ArchiveFile& file) {
  auto first = read_block(file, 0);
  if (first && *first) return 0;
  std::uint64_t limit = std::min<std::uint64_t>(file.length(), kSfxSearch);
  std::vector<unsigned char> window(static_cast<std::size_t>(limit));
  auto got = file.read_at(0, window);
  if (!got) return std::unexpected(got.error());
  for (std::size_t i = 1; i + 4 <= *got; ++i) {
    if (window[i] != 0x60 || window[i + 1] != 0xEA) continue;
    auto b = read_block(file, i);
    if (b && *b && (*b)->file_type == 2) return i;
  }
  if (!first && first.error().ends_with("(no header mark)")) return std::unexpected(std::string("The file is not an ARJ archive"));
  if (!first) return std::unexpected(first.error());
  return std::unexpected(std::string("The file is not an ARJ archive"));
}

}  // namespace qlb::multiformat::arj
