#include "zoo_reader.hpp"

#include <utility>
#include <vector>

#include "../archive_file.hpp"
#include "../header_walk_reader.hpp"
#include "../stored_copy.hpp"

#include "quillbark/codecs/lzh.hpp"
#include "quillbark/codecs/lzw.hpp"
#include "quillbark/common/format.hpp"
#include "zoo_headers.hpp"

namespace qlb::multiformat {
namespace {

// Method 1: 9 to 13 bits, with an end code.
constexpr codecs::LzwOptions kZooLzw{13, true, false};
// Method 2: LH5, ended by an empty block, with nothing before the start to match.
constexpr codecs::LzhBlockOptions kZooLh5{13, 14, 4, true, false};

class ZooReader final : public HeaderWalkReader {
 public:
  ZooReader(ArchiveFile file, std::uint64_t first, const ReaderOptions& options)
      : file_(std::move(file)),
        length_(file_.length()),
        next_(first),
        verify_sizes_(options.verify_sizes),
        entry_size_limit_(options.entry_size_limit) {}

 private:
  std::expected<std::optional<EntryHeader>, std::string> advance() override {
    // The chain only runs forward, which also ends any loop a damaged link would make.
    for (;;) {
      if (ended_) return std::nullopt;
      auto entry = read_entry(next_);
      if (!entry) return std::unexpected(entry.error());
      if (entry->next == 0) {
        ended_ = true;
        return std::nullopt;
      }
      if (entry->next <= next_) return std::unexpected(std::string("The ZOO directory chain is damaged (it runs backwards)"));
      next_ = entry->next;
      if (entry->deleted) continue;
      if (entry->method == 0 && entry->packed != entry->size)
        return std::unexpected(qlb::format("The directory entry of '{}' is damaged", entry->name));
      if (entry->data > length_ || entry->packed > length_ - entry->data)
        return std::unexpected(qlb::format("The data of '{}' runs past the end of the archive", entry->name));
      current_ = std::move(*entry);
      EntryHeader header;
      header.name = current_.name;
      header.size = current_.size;
      header.size_known = true;
      header.compressed = current_.packed;
      header.kind = EntryKind::File;
      return header;
    }
  }

  const std::string& current_name() const override { return current_.name; }

  std::expected<std::uint64_t, std::string> extract_current(EntryWriter& out) override {
    if (current_.method > 2)
      return std::unexpected(qlb::format("'{}' uses ZOO method {}, which is not supported yet", current_.name,
                                         static_cast<unsigned>(current_.method)));
    auto source = file_.range(current_.data, current_.packed);
    const Crc16Member member{current_.name, current_.size, current_.crc, verify_sizes_, entry_size_limit_};
    return unpack_crc16_checked(member, out, [&](const codecs::ByteSink& sink) {
      return current_.method == 0   ? copy_stored(source, sink)
             : current_.method == 1 ? codecs::lzw_decode(source, sink, kZooLzw, current_.name)
                                    : codecs::lzh_block_decode(source, sink, current_.size, kZooLh5, current_.name);
    });
  }

  std::expected<zoo::DirEntry, std::string> read_entry(std::uint64_t offset) {
    auto cut = [] { return std::unexpected(std::string("The ZOO archive is cut short (its directory runs past the end)")); };
    if (offset > length_ || length_ - offset < zoo::kEntryFixedSize) return cut();
    std::vector<unsigned char> bytes(zoo::kEntryType2Size);
    auto got = file_.read_at(offset, bytes);
    if (!got) return std::unexpected(got.error());
    bytes.resize(*got);
    if (std::size_t var = zoo::variable_part_length(bytes); var > 0) {
      if (length_ - offset < zoo::kEntryType2Size + var) return cut();
      bytes.resize(zoo::kEntryType2Size + var);
      auto more = file_.read_at(offset + zoo::kEntryType2Size, std::span(bytes).subspan(zoo::kEntryType2Size, var));
      if (!more) return std::unexpected(more.error());
      if (*more != var) return cut();
    }
    return zoo::parse_entry(bytes);
  }

  ArchiveFile file_;
  std::uint64_t length_;
  std::uint64_t next_;
  bool verify_sizes_;
  std::optional<std::uint64_t> entry_size_limit_;
  bool ended_ = false;
  zoo::DirEntry current_;
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_zoo(const OpenRequest& request) {
  auto file = ArchiveFile::open(request.path);
  if (!file) return std::unexpected(file.error());
  std::vector<unsigned char> header(zoo::kArchiveHeaderSize);
  auto got = file->read_at(0, header);
  if (!got) return std::unexpected(got.error());
  header.resize(*got);
  auto first = zoo::first_entry_offset(header);
  if (!first) return std::unexpected(first.error());
  auto reader = std::make_unique<ZooReader>(std::move(*file), *first, request.options);
  // Reading as far as the first header makes a damaged directory fail at opening.
  auto probe = reader->peek_first();
  if (!probe) return std::unexpected(probe.error());
  return reader;
}

}  // namespace qlb::multiformat
