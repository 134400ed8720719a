#include "header_window.hpp"

#include <cstring>

#include "archive_layout.hpp"

namespace qlb::zip::detail {

bool HeaderWindow::copy(std::uint64_t offset, std::span<std::byte> out) const {
  if (offset < start_ || offset - start_ > size_ || size_ - (offset - start_) < out.size()) return false;
  std::memcpy(out.data(), bytes_.get() + (offset - start_), out.size());
  return true;
}

void HeaderWindow::fill(Input& input, const std::vector<StoredEntry>& entries, std::size_t index) {
  const std::uint64_t at = entries[index].record.local_header_offset;
  const std::uint64_t size = input.size();
  size_ = 0;
  start_ = at;
  if (at >= size) return;
  std::uint64_t end = at + kLocalHeaderSize;
  std::uint64_t last = at;
  // Open refuses overlapping entries, so rising offsets are at least a header apart and this
  // loop looks at no more than kSpan / kLocalHeaderSize entries.
  for (std::size_t j = index + 1; j < entries.size(); ++j) {
    const std::uint64_t next = entries[j].record.local_header_offset;
    if (next <= last || next - at > kSpan - kLocalHeaderSize) break;
    last = next;
    end = next + kLocalHeaderSize;
  }
  if (end > size) end = size;
  const auto wanted = static_cast<std::size_t>(end - at);
  if (!bytes_) bytes_ = std::make_unique_for_overwrite<std::byte[]>(kSpan);
  auto got = input.read_at(at, std::span<std::byte>(bytes_.get(), wanted));
  size_ = got ? *got : 0;
}

}  // namespace qlb::zip::detail
