/*
 * Reads a squeezed file as an archive of exactly one entry. open_sq reads at most the first 64
 * KiB, and parse_header finds the stored name, the checksum and where the code tree begins.
 * SqReader then lists that one entry and decodes everything from there to the end of the file
 * through the squeeze codec. The listed_ and data_done_ flags let next_entry return the entry
 * once, and let its data be extracted at most once, only right after it was listed.
 */
#include "sq_reader.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "../archive_file.hpp"
#include "../dos_text.hpp"
#include "quillbark/codecs/squeeze.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::uint16_t kSqMagic = 0xFF76;
constexpr std::uint16_t kSq2Magic = 0xFFFA;
// Names and the SQ2 date and comment texts are short; a header that has not
// ended within this many bytes is not a squeezed file.
constexpr std::size_t kHeaderWindow = 64 * 1024;

struct SqHeader {
  std::string name;
  std::uint16_t checksum = 0;
  std::size_t data = 0;  // where the code tree starts
};

// Layout: a 16-bit magic at offset 0. Plain SQ keeps its checksum at offset 2 and its name from
// offset 4. SQ2 starts the name at offset 2 and puts its checksum after two more texts. Fewer than
// 4 bytes, or another magic, means the file is not a squeezed file at all rather than a damaged
// one.
std::expected<SqHeader, std::string> parse_header(std::span<const unsigned char> bytes) {
  auto damaged = [] { return std::unexpected(std::string("The SQ header is damaged")); };
  if (bytes.size() < 4) return std::unexpected(std::string("The file is not a squeezed (SQ) file"));
  std::uint16_t magic = le16(bytes, 0);
  if (magic != kSqMagic && magic != kSq2Magic) return std::unexpected(std::string("The file is not a squeezed (SQ) file"));
  // Each text runs to its NUL; `at` moves past it.
  std::size_t at = magic == kSqMagic ? 4 : 2;
  // Returns nullopt when no NUL remains in the bytes read, which is how a name or text running
  // past kHeaderWindow is refused as damage.
  auto text = [&]() -> std::optional<std::string_view> {
    auto rest = bytes.subspan(at);
    auto nul = std::find(rest.begin(), rest.end(), 0);
    if (nul == rest.end()) return std::nullopt;
    std::string_view t(reinterpret_cast<const char*>(rest.data()), static_cast<std::size_t>(nul - rest.begin()));
    at += t.size() + 1;
    return t;
  };
  SqHeader header;
  auto name = text();
  if (!name) return damaged();
  header.name = dos_name(*name);
  if (magic == kSqMagic) {
    header.checksum = le16(bytes, 2);
  } else {
    // SQ2: a date text and a comment, the byte 1A, the checksum, then 4 bytes of date and time.
    if (!text() || !text()) return damaged();
    // Seven bytes follow the comment's NUL: the 1A marker, two checksum bytes and four of date and
    // time. For example, texts ending at offset 40 put the checksum at 41 and the code tree at 47.
    if (bytes.size() < at + 7 || bytes[at] != 0x1A) return damaged();
    header.checksum = le16(bytes, at + 1);
    at += 7;
  }
  header.data = at;
  return header;
}

class SqReader final : public FormatReader {
 public:
  SqReader(ArchiveFile file, SqHeader header, const ReaderOptions& options)
      : file_(std::move(file)), header_(std::move(header)), entry_size_limit_(options.entry_size_limit) {}

  std::expected<std::optional<EntryHeader>, std::string> next_entry() override {
    // Every call ends the current entry's data, so extracting after the list is over, or after a
    // second next_entry, is refused.
    data_done_ = true;
    if (listed_) return std::nullopt;
    listed_ = true;
    data_done_ = false;
    EntryHeader entry;
    entry.name = header_.name;
    // Everything after the header, the code tree included, counts as compressed data.
    entry.compressed = file_.length() - header_.data;
    entry.kind = EntryKind::File;
    return entry;
  }

  std::expected<void, std::string> skip_entry() override {
    data_done_ = true;
    return {};
  }

  std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) override {
    // Also refused before the first next_entry, since data_done_ starts true.
    if (data_done_) return std::unexpected(qlb::format("The data of '{}' was already read", header_.name));
    data_done_ = true;
    std::uint64_t written = 0;
    std::uint16_t sum = 0;
    const std::uint64_t limit = entry_size_limit_.value_or(UINT64_MAX);
    codecs::ByteSink sink = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
      // Checked before the bytes are counted or written, so no byte past the limit reaches the
      // writer; with no limit set, the limit is UINT64_MAX.
      if (written + bytes.size() > limit)
        return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", header_.name, limit));
      written += bytes.size();
      // The checksum is the plain sum of the unpacked bytes, wrapping at 16 bits: bytes 0xFF and
      // 0x02 sum to 0x0101.
      for (char c : bytes) sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(c));
      return out.write(bytes);
    };
    auto decoded = codecs::squeeze_decode(file_.range(header_.data, file_.length() - header_.data), sink, header_.name);
    if (!decoded) return std::unexpected(decoded.error());
    // Compared only after the whole stream has been decoded, so a mismatch is reported after the
    // writer already received every byte.
    if (sum != header_.checksum) return std::unexpected(qlb::format("Checksum error in '{}'", header_.name));
    return written;
  }

 private:
  ArchiveFile file_;
  SqHeader header_;
  std::optional<std::uint64_t> entry_size_limit_;
  bool listed_ = false;
  bool data_done_ = true;
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_sq(const OpenRequest& request) {
  auto file = ArchiveFile::open(request.path);
  if (!file) return std::unexpected(file.error());
  // The buffer is cut to the file's length and then resized to what read_at returned, so
  // parse_header only ever sees bytes that exist.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(file->length(), kHeaderWindow)));
  auto got = file->read_at(0, bytes);
  if (!got) return std::unexpected(got.error());
  bytes.resize(*got);
  auto header = parse_header(bytes);
  if (!header) return std::unexpected(header.error());
  return std::make_unique<SqReader>(std::move(*file), std::move(*header), request.options);
}

}  // namespace qlb::multiformat
