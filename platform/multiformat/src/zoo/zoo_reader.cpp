#include "zoo_reader.hpp"

#include <utility>
#include <vector>

#include "../archive_file.hpp"
#include "../stored_copy.hpp"

#include "quillbark/codecs/lzh.hpp"
#include "quillbark/codecs/lzw.hpp"
#include "quillbark/common/crc16.hpp"
#include "quillbark/common/format.hpp"
#include "zoo_headers.hpp"

namespace qlb::multiformat {
namespace {

// Method 1: 9 to 13 bits, with an end code.
constexpr codecs::LzwOptions kZooLzw{13, true, false};
// Method 2: LH5, ended by an empty block, with nothing before the start to match.
constexpr codecs::LzhBlockOptions kZooLh5{13, 14, 4, true, false};

class ZooReader final : public FormatReader {
 public:
  ZooReader(ArchiveFile file, std::uint64_t first, const ReaderOptions& options)
      : file_(std::move(file)),
        length_(file_.length()),
        next_(first),
        verify_sizes_(options.verify_sizes),
        entry_size_limit_(options.entry_size_limit) {}

  // Reads the first header ahead, so that opening fails on a damaged directory.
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
    if (current_.method > 2)
      return std::unexpected(qlb::format("'{}' uses ZOO method {}, which is not supported yet", current_.name,
                                         static_cast<unsigned>(current_.method)));
    if (entry_size_limit_ && current_.size > *entry_size_limit_)
      return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", current_.name, *entry_size_limit_));
    return unpack(out);
  }

 private:
  std::expected<std::optional<EntryHeader>, std::string> advance() {
    data_done_ = true;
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
      data_done_ = false;
      EntryHeader header;
      header.name = current_.name;
      header.size = current_.size;
      header.size_known = true;
      header.compressed = current_.packed;
      header.kind = EntryKind::File;
      return header;
    }
  }

  std::expected<std::uint64_t, std::string> unpack(EntryWriter& out) {
    auto source = file_.range(current_.data, current_.packed);
    std::uint64_t written = 0;
    std::uint16_t crc = 0;
    const std::uint64_t limit = entry_size_limit_.value_or(UINT64_MAX);
    auto sink = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
      if (verify_sizes_ && written + bytes.size() > current_.size)
        return std::unexpected(qlb::format("'{}' holds more than the {} bytes its header records", current_.name, current_.size));
      if (written + bytes.size() > limit)
        return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", current_.name, limit));
      written += bytes.size();
      crc = qlb::crc16_update(crc, bytes);
      return out.write(bytes);
    };

    auto decoded = current_.method == 0   ? copy_stored(source, sink)
                   : current_.method == 1 ? codecs::lzw_decode(source, sink, kZooLzw, current_.name)
                                          : codecs::lzh_block_decode(source, sink, current_.size, kZooLh5, current_.name);
    if (!decoded) return std::unexpected(decoded.error());
    if (verify_sizes_ && written != current_.size)
      return std::unexpected(qlb::format("The data of '{}' ended after {} of its {} bytes (damaged data)", current_.name,
                                         written, current_.size));
    if (crc != current_.crc) return std::unexpected(qlb::format("CRC error in '{}'", current_.name));
    return written;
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
  bool data_done_ = true;
  zoo::DirEntry current_;
  std::optional<std::optional<EntryHeader>> peeked_;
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
