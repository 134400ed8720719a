#include "ace_headers.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace qlb::multiformat::ace {
namespace {

constexpr char kMagic[] = "**ACE**";
constexpr std::size_t kMagicAt = 7;
constexpr std::size_t kStubSearch = 512 * 1024;
constexpr std::uint16_t kAddSize = 0x0001;
constexpr std::uint16_t kWideSizes = 0x0004;
constexpr std::uint16_t kMainMultiVolume = 0x0800;
constexpr std::uint16_t kMainSolid = 0x8000;

class Fields {
 public:
  explicit Fields(const std::vector<unsigned char>& body) : body_(body) {}
  bool has(std::size_t n) const { return body_.size() - at_ >= n; }
  std::uint64_t le(std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{body_[at_ + i]} << (8 * i);
    at_ += n;
    return v;
  }
  std::string text(std::size_t n) {
    std::string s(reinterpret_cast<const char*>(body_.data() + at_), n);
    at_ += n;
    return s;
  }
  void skip(std::size_t n) { at_ += n; }

 private:
  const std::vector<unsigned char>& body_;
  std::size_t at_ = 0;
};

struct Block {
  std::vector<unsigned char> body;
  std::uint64_t end = 0;  // offset just after the body
};

std::unexpected<std::string> cut_short() {
  return std::unexpected(std::string("The ACE archive is cut short (a header runs past the end)"));
}

std::expected<Block, std::string> read_block(const ArchiveFile& file, std::uint64_t at) {
  const std::uint64_t length = file.length();
  unsigned char head[4];
  if (length - at < 4) return cut_short();
  auto got = file.read_at(at, head);
  if (!got) return std::unexpected(got.error());
  if (*got != 4) return cut_short();
  const std::uint16_t crc = static_cast<std::uint16_t>(head[0] | head[1] << 8);
  const std::size_t size = static_cast<std::size_t>(head[2] | head[3] << 8);
  if (length - at - 4 < size) return cut_short();
  Block block;
  block.body.resize(size);
  got = file.read_at(at + 4, block.body);
  if (!got) return std::unexpected(got.error());
  if (*got != size) return cut_short();
  // The ACE CRC-32 is zlib's without the final inversion.
  const std::uint32_t ace_crc = ~static_cast<std::uint32_t>(crc32(0, block.body.data(), static_cast<uInt>(size)));
  if (size < 3 || (ace_crc & 0xFFFF) != crc) return std::unexpected(std::string("An ACE header is damaged (CRC error)"));
  block.end = at + 4 + size;
  return block;
}

std::optional<Volume> parse_main(const Block& block) {
  Fields f(block.body);
  if (!f.has(26)) return std::nullopt;
  const auto type = f.le(1);
  const auto flags = static_cast<std::uint16_t>(f.le(2));
  if (type != 0 || f.text(7) != kMagic) return std::nullopt;
  f.skip(3);  // versions needed and made by, host
  Volume volume;
  volume.number = static_cast<unsigned>(f.le(1));
  volume.multi_volume = (flags & kMainMultiVolume) != 0;
  volume.solid = (flags & kMainSolid) != 0;
  return volume;
}

std::expected<FileBlock, std::string> parse_file(const Block& block, bool wide) {
  auto damaged = [] { return std::unexpected(std::string("An ACE file header is damaged")); };
  Fields f(block.body);
  f.skip(1);
  FileBlock file;
  file.flags = static_cast<std::uint16_t>(f.le(2));
  if ((file.flags & kAddSize) == 0 || ((file.flags & kWideSizes) != 0) != wide) return damaged();
  const std::size_t size_bytes = wide ? 8 : 4;
  if (!f.has(2 * size_bytes + 20)) return damaged();
  file.packed = f.le(size_bytes);
  file.size = f.le(size_bytes);
  f.skip(4);  // DOS time
  file.attributes = static_cast<std::uint32_t>(f.le(4));
  file.crc = static_cast<std::uint32_t>(f.le(4));
  file.method = static_cast<std::uint8_t>(f.le(1));
  f.skip(1 + 2 + 2);  // quality, parameters (the dictionary size), reserved
  const std::size_t name_length = static_cast<std::size_t>(f.le(2));
  if (!f.has(name_length)) return damaged();
  file.raw_name = f.text(name_length);
  file.data_offset = block.end;
  return file;
}

std::expected<std::optional<std::pair<Volume, std::uint64_t>>, std::string> main_block_at(const ArchiveFile& file,
                                                                                         std::uint64_t at) {
  auto block = read_block(file, at);
  if (!block) return std::nullopt;
  auto volume = parse_main(*block);
  if (!volume) return std::nullopt;
  return std::pair{std::move(*volume), block->end};
}

}  // namespace

std::expected<Volume, std::string> read_volume(const ArchiveFile& file, bool search_stub) {
  const std::uint64_t length = file.length();
  auto found = main_block_at(file, 0);
  if (!found) return std::unexpected(found.error());
  if (!*found && search_stub) {
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(length, kStubSearch)));
    auto got = file.read_at(0, head);
    if (!got) return std::unexpected(got.error());
    for (std::size_t p = kMagicAt + 1; p + 7 <= *got && !*found; ++p) {
      if (std::memcmp(head.data() + p, kMagic, 7) != 0) continue;
      found = main_block_at(file, p - kMagicAt);
      if (!found) return std::unexpected(found.error());
    }
  }
  if (!*found) return std::unexpected(std::string("The file is not an ACE archive"));
  Volume volume = std::move((*found)->first);
  std::uint64_t at = (*found)->second;
  while (at < length) {
    auto block = read_block(file, at);
    if (!block) return std::unexpected(block.error());
    const unsigned type = block->body[0];
    const std::uint16_t flags = static_cast<std::uint16_t>(block->body[1] | block->body[2] << 8);
    std::uint64_t data = 0;
    if (type == 1 || type == 3) {
      auto file = parse_file(*block, type == 3);
      if (!file) return std::unexpected(file.error());
      data = file->packed;
      volume.files.push_back(std::move(*file));
    } else if (type == 0) {
      return std::unexpected(std::string("An ACE volume holds a second MAIN header"));
    } else if ((flags & kAddSize) != 0) {
      Fields f(block->body);
      f.skip(3);
      const std::size_t n = (flags & kWideSizes) != 0 ? 8 : 4;
      if (!f.has(n)) return std::unexpected(std::string("An ACE header is damaged"));
      data = f.le(n);
    }
    if (data > length - block->end) {
      if (type == 1 || type == 3)
        return std::unexpected(std::string("The data of an ACE member runs past the end of the archive"));
      return cut_short();
    }
    at = block->end + data;
  }
  return volume;
}

}  // namespace qlb::multiformat::ace
