// Parsing the central directory: one header per entry, in order, with the ZIP64 and
// WinZip AES extra fields applied.
#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "archive_layout.hpp"
#include "byte_order.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::zip::detail {
namespace {

// ZIP64 sizes and offset replace the 32-bit fields that hold 0xFFFFFFFF, in this order.
std::expected<void, std::string> apply_zip64(std::span<const std::byte> field, EntryRecord& r, std::uint32_t usize32,
                                             std::uint32_t csize32, std::uint32_t offset32) {
  std::size_t pos = 0;
  auto take = [&](std::uint64_t& target) -> bool {
    if (pos + 8 > field.size()) return false;
    target = load64(field.data() + pos);
    pos += 8;
    return true;
  };
  if (usize32 == 0xFFFFFFFF && !take(r.uncompressed_size)) return std::unexpected(invalid_archive("ZIP64 extra field is too short"));
  if (csize32 == 0xFFFFFFFF && !take(r.compressed_size)) return std::unexpected(invalid_archive("ZIP64 extra field is too short"));
  if (offset32 == 0xFFFFFFFF && !take(r.local_header_offset)) return std::unexpected(invalid_archive("ZIP64 extra field is too short"));
  return {};
}

// The directory read in pieces, so that its bytes never sit in memory all at once beside
// the entries made from them (100,000 entries are 10 MB of headers).
class DirectoryPieces {
 public:
  // One piece holds the longest header: the fixed part and three 16-bit lengths.
  static constexpr std::size_t kPiece = 1 << 20;

  DirectoryPieces(Input& input, const CentralDirectoryPlace& place)
      : input_(input), next_(place.offset), left_(place.size),
        buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, place.size))) {}

  // The unparsed bytes held, refilled first when fewer than `want` (at most kPiece) are held:
  // fewer than `want` only at the end of the directory.
  std::expected<std::span<const std::byte>, std::string> ahead(std::size_t want) {
    if (end_ - pos_ < want && left_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size() - end_));
      if (auto r = read_exact(input_, next_, std::span<std::byte>(buffer_.data() + end_, take)); !r)
        return std::unexpected(r.error());
      next_ += take;
      left_ -= take;
      end_ += take;
    }
    return std::span<const std::byte>(buffer_.data() + pos_, end_ - pos_);
  }
  void consume(std::size_t n) { pos_ += n; }
  bool done() const { return pos_ == end_ && left_ == 0; }

 private:
  Input& input_;
  std::uint64_t next_;  // file offset of the first byte not read yet
  std::uint64_t left_;  // directory bytes not read yet
  std::vector<std::byte> buffer_;
  std::size_t pos_ = 0, end_ = 0;
};

}  // namespace

std::expected<std::size_t, std::string> walk_central_directory(Input& input, const CentralDirectoryPlace& place,
                                                               const std::function<void(CentralHeader&)>& visit) {
  DirectoryPieces cd(input, place);
  std::size_t count = 0;
  while (!cd.done()) {
    auto fixed = cd.ahead(kCentralHeaderSize);
    if (!fixed) return std::unexpected(fixed.error());
    if (fixed->size() < kCentralHeaderSize || load32(fixed->data()) != kCentralHeaderSignature)
      return std::unexpected(invalid_archive("Invalid central directory header"));
    std::size_t name_len = load16(fixed->data() + 28), extra_len = load16(fixed->data() + 30),
                comment_len = load16(fixed->data() + 32);
    const std::size_t header_len = kCentralHeaderSize + name_len + extra_len + comment_len;
    auto whole = cd.ahead(header_len);
    if (!whole) return std::unexpected(whole.error());
    if (whole->size() < header_len) return std::unexpected(invalid_archive("Invalid central directory header"));
    const std::byte* h = whole->data();

    CentralHeader header;
    StoredEntry& e = header.entry;
    EntryRecord& r = e.record;
    r.made_by_system = static_cast<std::uint8_t>(load16(h + 4) >> 8);
    r.flags = load16(h + 8);
    r.method = load16(h + 10);
    r.data_method = r.method;
    r.dos_time = load16(h + 12);
    r.dos_date = load16(h + 14);
    r.crc32 = load32(h + 16);
    std::uint32_t csize32 = load32(h + 20), usize32 = load32(h + 24), offset32 = load32(h + 42);
    r.compressed_size = csize32;
    r.uncompressed_size = usize32;
    r.external_attributes = load32(h + 38);
    r.local_header_offset = offset32;
    header.raw_name = std::string_view(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_len);

    std::span<const std::byte> extra(h + kCentralHeaderSize + name_len, extra_len);
    while (extra.size() >= 4) {
      std::uint16_t id = load16(extra.data());
      std::size_t len = load16(extra.data() + 2);
      if (len > extra.size() - 4) break;  // a damaged tail of extra fields is ignored, as most readers do
      std::span<const std::byte> field = extra.subspan(4, len);
      if (id == kZip64ExtraId) {
        if (auto z = apply_zip64(field, r, usize32, csize32, offset32); !z) return std::unexpected(z.error());
      } else if (id == kAesExtraId && len >= 7) {
        e.aes = AesField{load16(field.data()), std::to_integer<std::uint8_t>(field[4]), load16(field.data() + 5)};
        if (r.method == kAesMethod) r.data_method = e.aes->method;
      }
      extra = extra.subspan(4 + len);
    }
    if (r.local_header_offset > UINT64_MAX - place.shift) return std::unexpected(invalid_archive("Invalid central directory header"));
    r.local_header_offset += place.shift;
    visit(header);
    ++count;
    cd.consume(header_len);
  }
  // More than 65,535 entries without ZIP64 records wrap the 16-bit count; anything else is damage.
  if (count != place.entries && (place.entries > 0xFFFF || (count & 0xFFFF) != place.entries))
    return std::unexpected(invalid_archive("number of entries does not match the central directory"));
  return count;
}

std::expected<std::vector<StoredEntry>, std::string> read_central_directory(Input& input,
                                                                           const CentralDirectoryPlace& place) {
  std::vector<StoredEntry> entries;
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(place.entries, place.size / kCentralHeaderSize)));
  auto walked = walk_central_directory(input, place, [&](CentralHeader& header) {
    header.entry.record.raw_name.assign(header.raw_name);
    entries.push_back(std::move(header.entry));
  });
  if (!walked) return std::unexpected(walked.error());
  return entries;
}

}  // namespace qlb::zip::detail
