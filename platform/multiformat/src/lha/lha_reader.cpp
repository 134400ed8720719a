#include "lha_reader.hpp"

#include <utility>
#include <vector>

#include "../archive_file.hpp"
#include "../stored_copy.hpp"
#include "lha_headers.hpp"
#include "quillbark/codecs/lzh.hpp"
#include "quillbark/common/crc16.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::uint16_t kTypeMask = 0170000;
constexpr std::uint16_t kTypeFolder = 0040000;
constexpr std::uint16_t kTypeLink = 0120000;
constexpr std::uint16_t kTypeFile = 0100000;

EntryKind kind_of(const lha::Header& h) {
  if (h.unix_mode) {
    switch (*h.unix_mode & kTypeMask) {
      case 0: case kTypeFile: break;  // no type bits: a regular file
      case kTypeFolder: return EntryKind::Folder;
      case kTypeLink: return EntryKind::Link;
      default: return EntryKind::Device;
    }
  }
  return h.method == "-lhd-" ? EntryKind::Folder : EntryKind::File;
}

class LhaReader final : public FormatReader {
 public:
  LhaReader(ArchiveFile file, std::uint64_t first, const ReaderOptions& options)
      : file_(std::move(file)), next_(first), options_(options) {}

  // Reads the first header ahead, so that opening fails on a damaged one.
  std::expected<void, std::string> peek_first() {
    auto first = advance();
    if (!first) return std::unexpected(first.error());
    peeked_ = std::move(*first);
    return {};
  }

  std::expected<std::optional<EntryHeader>, std::string> next_entry() override {
    if (peeked_) {
      auto first = std::move(*peeked_);
      peeked_.reset();
      return first;
    }
    return advance();
  }

  std::expected<void, std::string> skip_entry() override {
    data_done_ = true;
    return {};
  }

  std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) override {
    if (data_done_) return std::unexpected(qlb::format("The data of '{}' was already read", current_.name));
    data_done_ = true;
    if (options_.entry_size_limit && current_.size > *options_.entry_size_limit)
      return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", current_.name, *options_.entry_size_limit));
    return unpack(out);
  }

 private:
  std::expected<std::optional<EntryHeader>, std::string> advance() {
    data_done_ = true;
    if (ended_) return std::nullopt;
    auto h = lha::read_header(file_, next_);
    if (!h) return std::unexpected(h.error());
    if (!*h) {
      ended_ = true;
      return std::nullopt;
    }
    current_ = std::move(**h);
    next_ = current_.next;  // always past this header, so the walk cannot loop
    EntryHeader header;
    header.name = current_.name;
    header.kind = kind_of(current_);
    header.size = current_.size;
    header.size_known = true;
    header.compressed = current_.packed;
    if (header.kind == EntryKind::Link) header.name = header.name.substr(0, header.name.find('|'));
    if (header.kind == EntryKind::Folder) header.size = 0;
    data_done_ = header.kind != EntryKind::File;
    return header;
  }

  std::expected<std::uint64_t, std::string> unpack(EntryWriter& out) {
    const auto& h = current_;
    auto source = file_.range(h.data, h.packed);
    std::uint64_t written = 0;
    std::uint16_t crc = 0;
    const std::uint64_t limit = options_.entry_size_limit.value_or(UINT64_MAX);
    codecs::ByteSink sink = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
      if (written + bytes.size() > h.size)
        return std::unexpected(qlb::format("'{}' holds more than the {} bytes its header records", h.name, h.size));
      if (written + bytes.size() > limit)
        return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", h.name, limit));
      written += bytes.size();
      crc = qlb::crc16_update(crc, bytes);
      return out.write(bytes);
    };
    std::expected<void, std::string> decoded;
    const std::string& m = h.method;
    if (m == "-lh0-" || m == "-lz4-") {
      decoded = copy_stored(source, sink);
    } else if (m == "-lh1-") {
      decoded = codecs::lh1_decode(source, sink, h.size, h.name);
    } else if (m == "-lh4-") {
      decoded = codecs::lzh_block_decode(source, sink, h.size, codecs::kLh4, h.name);
    } else if (m == "-lh5-") {
      decoded = codecs::lzh_block_decode(source, sink, h.size, codecs::kLh5, h.name);
    } else if (m == "-lh6-") {
      decoded = codecs::lzh_block_decode(source, sink, h.size, codecs::kLh6, h.name);
    } else if (m == "-lh7-") {
      decoded = codecs::lzh_block_decode(source, sink, h.size, codecs::kLh7, h.name);
    } else if (m == "-lz5-") {
      decoded = codecs::lz5_decode(source, sink, h.size, h.name);
    } else if (m == "-lzs-") {
      decoded = codecs::lzs_decode(source, sink, h.size, h.name);
    } else {
      return std::unexpected(qlb::format("'{}' uses the LHA method {}, which cannot be unpacked yet", h.name, m));
    }
    if (!decoded) return std::unexpected(decoded.error());
    if (written != h.size)
      return std::unexpected(qlb::format("The data of '{}' ended after {} of its {} bytes (damaged data)", h.name, written, h.size));
    if (crc != h.crc) return std::unexpected(qlb::format("CRC error in '{}'", h.name));
    return written;
  }

  ArchiveFile file_;
  std::uint64_t next_;
  ReaderOptions options_;
  bool ended_ = false;
  bool data_done_ = true;
  lha::Header current_;
  std::optional<std::optional<EntryHeader>> peeked_;
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_lha(const OpenRequest& request) {
  auto file = ArchiveFile::open(request.path);
  if (!file) return std::unexpected(file.error());
  if (file->length() == 0) return std::unexpected(std::string("The file is not an LHA archive"));
  auto first = lha::find_first_header(*file);
  if (!first) return std::unexpected(first.error());
  auto reader = std::make_unique<LhaReader>(std::move(*file), *first, request.options);
  if (auto probe = reader->peek_first(); !probe) return std::unexpected(probe.error());
  return reader;
}

}  // namespace qlb::multiformat
