#include "lha_reader.hpp"

#include <utility>

#include "../archive_file.hpp"
#include "../header_walk_reader.hpp"
#include "../stored_copy.hpp"
#include "lha_headers.hpp"
#include "quillbark/codecs/lzh.hpp"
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

class LhaReader final : public HeaderWalkReader {
 public:
  LhaReader(ArchiveFile file, std::uint64_t first, const ReaderOptions& options)
      : file_(std::move(file)), next_(first), options_(options) {}

 private:
  std::expected<std::optional<EntryHeader>, std::string> advance() override {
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
    return header;
  }

  const std::string& current_name() const override { return current_.name; }

  std::expected<std::uint64_t, std::string> extract_current(EntryWriter& out) override {
    const auto& h = current_;
    auto source = file_.range(h.data, h.packed);
    const Crc16Member member{h.name, h.size, h.crc, true, options_.entry_size_limit};
    return unpack_crc16_checked(member, out, [&](const codecs::ByteSink& sink) -> std::expected<void, std::string> {
      const std::string& m = h.method;
      if (m == "-lh0-" || m == "-lz4-") return copy_stored(source, sink);
      if (m == "-lh1-") return codecs::lh1_decode(source, sink, h.size, h.name);
      if (m == "-lh4-") return codecs::lzh_block_decode(source, sink, h.size, codecs::kLh4, h.name);
      if (m == "-lh5-") return codecs::lzh_block_decode(source, sink, h.size, codecs::kLh5, h.name);
      if (m == "-lh6-") return codecs::lzh_block_decode(source, sink, h.size, codecs::kLh6, h.name);
      if (m == "-lh7-") return codecs::lzh_block_decode(source, sink, h.size, codecs::kLh7, h.name);
      if (m == "-lz5-") return codecs::lz5_decode(source, sink, h.size, h.name);
      if (m == "-lzs-") return codecs::lzs_decode(source, sink, h.size, h.name);
      return std::unexpected(qlb::format("'{}' uses the LHA method {}, which cannot be unpacked yet", h.name, m));
    });
  }

  ArchiveFile file_;
  std::uint64_t next_;
  ReaderOptions options_;
  bool ended_ = false;
  lha::Header current_;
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
