// A listing that keeps no more than each entry's own place: the first walk of the central
// directory checks it whole (every header, the count, no overlapping entries) as opening an
// archive does, and keeps only where each local header lies; the second hands the entries over
// one at a time, each after its local header is checked, names still in the directory's bytes.
#include <algorithm>
#include <array>

#include "archive_layout.hpp"
#include "header_window.hpp"

namespace qlb::zip {

std::expected<void, ListingError> list_entries(std::unique_ptr<Input> input,
                                               const std::function<void(std::size_t)>& count,
                                               const std::function<void(const ListedEntry&)>& each) {
  auto fail = [](std::optional<std::size_t> entry, std::string message) {
    return std::unexpected(ListingError{entry, std::move(message)});
  };
  if (!input) return fail(std::nullopt, detail::invalid_archive("no input"));
  auto place = detail::locate_central_directory(*input);
  if (!place) return fail(std::nullopt, place.error());

  const auto expected_count =
      static_cast<std::size_t>(std::min<std::uint64_t>(place->entries, place->size / detail::kCentralHeaderSize));
  std::vector<std::uint64_t> offsets;
  std::vector<detail::StoredSpan> spans;
  offsets.reserve(expected_count);
  spans.reserve(expected_count);
  auto checked = detail::walk_central_directory(*input, *place, [&](detail::CentralHeader& h) {
    const EntryRecord& r = h.entry.record;
    offsets.push_back(r.local_header_offset);
    spans.push_back(detail::stored_span(r.local_header_offset, h.raw_name.size(), r.compressed_size));
  });
  if (!checked) return fail(std::nullopt, checked.error());
  if (auto apart = detail::refuse_overlapping_spans(std::move(spans)); !apart) return fail(std::nullopt, apart.error());
  count(offsets.size());

  detail::HeaderWindow headers;
  auto offset_of = [&](std::size_t j) { return offsets[j]; };
  std::size_t index = 0;
  std::optional<ListingError> stopped;
  auto walked = detail::walk_central_directory(*input, *place, [&](detail::CentralHeader& h) {
    if (stopped || index >= offsets.size()) return;
    const EntryRecord& r = h.entry.record;
    std::array<std::byte, detail::kLocalHeaderSize> local{};
    auto read = headers.read(*input, index, offsets.size(), offset_of, local);
    if (!read) {
      stopped = ListingError{index, read.error()};
      return;
    }
    auto data = detail::data_offset_after(local, offsets[index], r.compressed_size, input->size());
    if (!data) {
      stopped = ListingError{index, data.error()};
      return;
    }
    each(ListedEntry{h.raw_name, r.flags, r.compressed_size, r.uncompressed_size});
    ++index;
  });
  if (stopped) return std::unexpected(std::move(*stopped));
  // The second walk reads what the first checked; it fails only when the file changed between them.
  if (!walked) return fail(std::nullopt, walked.error());
  if (index != offsets.size()) return fail(std::nullopt, detail::invalid_archive("the central directory changed while it was read"));
  return {};
}

}  // namespace qlb::zip
