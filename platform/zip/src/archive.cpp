// Archive: the central directory held in memory, local headers checked on first use.
#include <array>

#include "archive_layout.hpp"
#include "byte_order.hpp"
#include "entry_reader.hpp"
#include "header_window.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::zip {

struct Archive::Impl {
  std::unique_ptr<Input> input;
  std::vector<detail::StoredEntry> entries;
  detail::HeaderWindow headers;

  // Reads the local header to find where the entry's data starts.
  std::expected<void, std::string> locate_data(std::size_t index) {
    detail::StoredEntry& e = entries[index];
    if (e.data_offset) return {};
    const std::uint64_t at = e.record.local_header_offset;
    std::array<std::byte, detail::kLocalHeaderSize> h{};
    if (!headers.copy(at, h)) {
      headers.fill(*input, entries, index);
      // A header the window could not hold (the end of the file, a read error) is read alone,
      // so that its failure reads as it always did.
      if (!headers.copy(at, h))
        if (auto r = detail::read_exact(*input, at, h); !r) return r;
    }
    if (detail::load32(h.data()) != detail::kLocalHeaderSignature)
      return std::unexpected(detail::invalid_archive("Invalid local file header"));
    const std::uint64_t data = at + detail::kLocalHeaderSize + detail::load16(h.data() + 26) + detail::load16(h.data() + 28);
    if (data > input->size() || e.record.compressed_size > input->size() - data)
      return std::unexpected(detail::invalid_archive("entry data runs past the end of the file"));
    e.data_offset = data;
    return {};
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

std::expected<Archive, std::string> Archive::open(std::unique_ptr<Input> input) {
  if (!input) return std::unexpected(detail::invalid_archive("no input"));
  auto place = detail::locate_central_directory(*input);
  if (!place) return std::unexpected(place.error());
  auto entries = detail::read_central_directory(*input, *place);
  if (!entries) return std::unexpected(entries.error());
  if (auto apart = detail::refuse_overlapping_entries(*entries); !apart) return std::unexpected(apart.error());
  auto impl = std::make_unique<Impl>();
  impl->input = std::move(input);
  impl->entries = std::move(*entries);
  return Archive(std::move(impl));
}

std::size_t Archive::size() const { return impl_->entries.size(); }

std::expected<EntryRecord, std::string> Archive::entry(std::size_t index) {
  auto record = checked_entry(index);
  if (!record) return std::unexpected(record.error());
  return **record;
}

std::expected<const EntryRecord*, std::string> Archive::checked_entry(std::size_t index) {
  if (index >= impl_->entries.size()) return std::unexpected(std::string("specified file not found in archive"));
  if (auto r = impl_->locate_data(index); !r) return std::unexpected(r.error());
  return &impl_->entries[index].record;
}

std::expected<std::unique_ptr<EntryReader>, std::string> Archive::open_entry(std::size_t index,
                                                                             std::optional<std::string_view> password) {
  if (index >= impl_->entries.size()) return std::unexpected(std::string("specified file not found in archive"));
  if (auto r = impl_->locate_data(index); !r) return std::unexpected(r.error());
  return detail::make_entry_reader(*impl_->input, impl_->entries[index], password);
}

}  // namespace qlb::zip
