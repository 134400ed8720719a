// The .Z header is two magic bytes and a flags byte: the largest code width in
// the low five bits and block mode (code 256 clears the table) in the top bit.
// The data has no end code and no length or checksum, so a cut file decodes to
// what it holds, as compress -d gives it.
#include "compress_reader.hpp"

#include <utility>

#include "../archive_file.hpp"
#include "quillbark/codecs/lzw.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::size_t kHeader = 3;
constexpr unsigned char kBlockMode = 0x80;
constexpr unsigned char kWidthBits = 0x1F;

// The raw-format name rule: data.Z holds "data".
std::string file_stem(std::string_view path) {
  std::string name = file_name_of(path).value_or("data");
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

class CompressReader final : public FormatReader {
 public:
  CompressReader(ArchiveFile file, codecs::LzwOptions lzw, std::string name, std::optional<std::uint64_t> limit)
      : file_(std::move(file)), length_(file_.length()), lzw_(lzw), name_(std::move(name)), limit_(limit) {}

  std::expected<std::optional<EntryHeader>, std::string> next_entry() override {
    if (given_) return std::optional<EntryHeader>();
    given_ = true;
    EntryHeader header;
    header.name = name_;
    header.compressed = length_;
    header.kind = EntryKind::File;
    return header;
  }

  std::expected<void, std::string> skip_entry() override { return {}; }

  std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) override {
    if (!given_) return std::unexpected(std::string("There is no entry to extract"));
    if (extracted_) return std::unexpected(qlb::format("The data of '{}' was already read", name_));
    extracted_ = true;
    auto source = file_.range(kHeader, length_ - kHeader);
    std::uint64_t written = 0;
    const std::uint64_t limit = limit_.value_or(UINT64_MAX);
    auto sink = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
      if (written + bytes.size() > limit)
        return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", name_, limit));
      written += bytes.size();
      return out.write(bytes);
    };
    if (auto decoded = codecs::lzw_decode(source, sink, lzw_, name_); !decoded)
      return std::unexpected(std::move(decoded.error()));
    return written;
  }

 private:
  ArchiveFile file_;
  std::uint64_t length_;
  codecs::LzwOptions lzw_;
  std::string name_;
  std::optional<std::uint64_t> limit_;
  bool given_ = false;
  bool extracted_ = false;
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_compress_stream(const OpenRequest& request) {
  auto file = ArchiveFile::open(request.path);
  if (!file) return std::unexpected(std::move(file.error()));
  unsigned char header[kHeader] = {};
  auto got = file->read_at(0, header);
  if (!got) return std::unexpected(std::move(got.error()));
  const std::size_t have = *got;
  if (have < 2 || header[0] != 0x1F || header[1] != 0x9D) return std::unexpected(std::string("The file is not compress-compressed"));
  if (have < kHeader) return std::unexpected(std::string("The compress header is cut short"));
  const unsigned width = header[2] & kWidthBits;
  if (width < 9 || width > 16)
    return std::unexpected(qlb::format("The compress header names a code width of {} bits (9 to 16 are possible)", width));
  codecs::LzwOptions lzw;
  lzw.max_bits = width;
  lzw.end_code = false;
  lzw.grouped_codes = true;
  lzw.clear_code = (header[2] & kBlockMode) != 0;
  std::unique_ptr<FormatReader> reader =
      std::make_unique<CompressReader>(std::move(*file), lzw, file_stem(request.path), request.options.entry_size_limit);
  return reader;
}

}  // namespace qlb::multiformat
