// Entries whose stored data overlap each other are refused at open, as Info-ZIP refuses
// them ("overlapped components"): no archive tool writes them, and they are how a small
// file claims many copies of one compressed kernel (the overlapping-entry bomb).
#include <algorithm>
#include <vector>

#include "archive_layout.hpp"

namespace qlb::zip::detail {

std::expected<void, std::string> refuse_overlapping_entries(const std::vector<StoredEntry>& entries) {
  struct Span {
    std::uint64_t begin;
    std::uint64_t end;
  };
  std::vector<Span> spans;
  spans.reserve(entries.size());
  for (const StoredEntry& e : entries) {
    // The local header holds at least the fixed part and the name the central directory gives;
    // its extra field and any data descriptor only make the span longer, so this is a lower bound.
    const std::uint64_t header = kLocalHeaderSize + e.record.raw_name.size();
    const std::uint64_t begin = e.record.local_header_offset;
    std::uint64_t end = begin > UINT64_MAX - header ? UINT64_MAX : begin + header;
    end = end > UINT64_MAX - e.record.compressed_size ? UINT64_MAX : end + e.record.compressed_size;
    spans.push_back({begin, end});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].begin < spans[i - 1].end) return std::unexpected(invalid_archive("overlapped components"));
  return {};
}

}  // namespace qlb::zip::detail
