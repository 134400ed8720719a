// Entries whose stored data overlap each other are refused at open, as Info-ZIP refuses
// them ("overlapped components"): no archive tool writes them, and they are how a small
// file claims many copies of one compressed kernel (the overlapping-entry bomb).
#include <algorithm>
#include <vector>

#include "archive_layout.hpp"

namespace qlb::zip::detail {

StoredSpan stored_span(std::uint64_t local_header_offset, std::size_t name_size, std::uint64_t compressed_size) {
  const std::uint64_t header = kLocalHeaderSize + name_size;
  const std::uint64_t begin = local_header_offset;
  std::uint64_t end = begin > UINT64_MAX - header ? UINT64_MAX : begin + header;
  end = end > UINT64_MAX - compressed_size ? UINT64_MAX : end + compressed_size;
  return {begin, end};
}

std::expected<void, std::string> refuse_overlapping_spans(std::vector<StoredSpan> spans) {
  std::sort(spans.begin(), spans.end(), [](const StoredSpan& a, const StoredSpan& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].begin < spans[i - 1].end) return std::unexpected(invalid_archive("overlapped components"));
  return {};
}

std::expected<void, std::string> refuse_overlapping_entries(const std::vector<StoredEntry>& entries) {
  std::vector<StoredSpan> spans;
  spans.reserve(entries.size());
  for (const StoredEntry& e : entries)
    spans.push_back(stored_span(e.record.local_header_offset, e.record.raw_name.size(), e.record.compressed_size));
  return refuse_overlapping_spans(std::move(spans));
}

}  // namespace qlb::zip::detail
