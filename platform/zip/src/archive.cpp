// Archive: the central directory held in memory, local headers checked on first use.
#include <algorithm>
#include <array>

#include "archive_layout.hpp"
#include "byte_order.hpp"
#include "entry_reader.hpp"
#include "header_window.hpp"
#include "library_decoders.hpp"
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
    std::array<std::byte, detail::kLocalHeaderSize> h{};
    auto offset_of = [this](std::size_t j) { return entries[j].record.local_header_offset; };
    if (auto r = headers.read(*input, index, entries.size(), offset_of, h); !r) return r;
    auto data = detail::data_offset_after(h, e.record.local_header_offset, e.record.compressed_size, input->size());
    if (!data) return std::unexpected(data.error());
    e.data_offset = *data;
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
  if (index >= impl_->entries.size()) return std::unexpected(std::string("specified file not found in archive"));
  if (auto r = impl_->locate_data(index); !r) return std::unexpected(r.error());
  return impl_->entries[index].record;
}

std::expected<std::unique_ptr<EntryReader>, std::string> Archive::open_entry(std::size_t index,
                                                                             std::optional<std::string_view> password) {
  if (index >= impl_->entries.size()) return std::unexpected(std::string("specified file not found in archive"));
  if (auto r = impl_->locate_data(index); !r) return std::unexpected(r.error());
  return detail::make_entry_reader(*impl_->input, impl_->entries[index], password);
}

std::expected<std::size_t, std::string> Archive::read_compressed(std::size_t index, std::uint64_t offset,
                                                                 std::span<std::byte> out) {
  if (index >= impl_->entries.size() || !impl_->entries[index].data_offset)
    return std::unexpected(std::string("specified file not found in archive"));
  const auto& e = impl_->entries[index];
  const std::uint64_t size = e.record.compressed_size;
  if (offset >= size) return 0;
  out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - offset)));
  if (auto r = detail::read_exact(*impl_->input, *e.data_offset + offset, out); !r) return std::unexpected(r.error());
  return out.size();
}

std::expected<std::uint64_t, std::string> Archive::deflate_handover(std::size_t index,
                                                                    std::span<const DeflatePoint> earlier,
                                                                    const DeflatePoint& at, std::size_t read_size) {
  if (index >= impl_->entries.size() || !impl_->entries[index].data_offset)
    return std::unexpected(std::string("specified file not found in archive"));
  return detail::deflate_handover(*impl_->input, impl_->entries[index], earlier, at, read_size);
}

std::expected<std::unique_ptr<EntryReader>, std::string> Archive::resume_deflate(std::size_t index,
                                                                                const DeflatePoint& at,
                                                                                std::uint64_t from, std::uint32_t crc) {
  if (index >= impl_->entries.size() || !impl_->entries[index].data_offset)
    return std::unexpected(std::string("specified file not found in archive"));
  if (from > at.produced || at.produced - from > at.window.size())
    return std::unexpected(std::string("the entry cannot be taken over in its middle"));
  auto decoder = detail::make_resumed_deflate_decoder(at.window, static_cast<std::size_t>(at.produced - from));
  return detail::make_resumed_entry_reader(*impl_->input, impl_->entries[index], at.offset, from, crc,
                                           std::move(decoder));
}

}  // namespace qlb::zip
