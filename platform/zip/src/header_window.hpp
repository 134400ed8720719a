// Local headers of neighbouring entries read in one piece. In an archive of many small files
// the headers lie a few hundred bytes apart, and one read brings in hundreds of them instead of
// one system call (and, on a cold cache, one seek) per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "archive_layout.hpp"

namespace qlb::zip::detail {

class HeaderWindow {
 public:
  // The most bytes one fill reads: the headers it covers and the data between them.
  static constexpr std::size_t kSpan = 256 * 1024;

  // The fixed part of the local header of entry `index` of `count`, whose offsets (in
  // central-directory order) `offset_of` gives. It comes from the window; when the window does
  // not hold it, the window is first filled from that header up to the last following one
  // (while offsets rise) that keeps within kSpan. A header the window cannot hold either (the
  // end of the file, a read error) is read alone, so that it fails as a single read does.
  template <typename OffsetOf>
  std::expected<void, std::string> read(Input& input, std::size_t index, std::size_t count, OffsetOf offset_of,
                                        std::span<std::byte, kLocalHeaderSize> out) {
    const std::uint64_t at = offset_of(index);
    if (copy(at, out)) return {};
    std::uint64_t end = at, last = at;
    if (at < input.size()) {
      end = at + kLocalHeaderSize;
      // Open refuses overlapping entries, so rising offsets are at least a header apart and
      // this loop looks at no more than kSpan / kLocalHeaderSize entries.
      for (std::size_t j = index + 1; j < count; ++j) {
        const std::uint64_t next = offset_of(j);
        if (next <= last || next - at > kSpan - kLocalHeaderSize) break;
        last = next;
        end = next + kLocalHeaderSize;
      }
    }
    fill(input, at, end);
    if (copy(at, out)) return {};
    return read_exact(input, at, out);
  }

 private:
  // Copies out.size() bytes at `offset` when the window holds all of them.
  bool copy(std::uint64_t offset, std::span<std::byte> out) const;
  // Reads [at, end) as far as the file goes; a failed read leaves the window empty.
  void fill(Input& input, std::uint64_t at, std::uint64_t end);

  std::uint64_t start_ = 0;
  std::size_t size_ = 0;  // bytes held, from start_
  // kSpan bytes once needed, not zero-filled: a fill keeps only what it read.
  std::unique_ptr<std::byte[]> bytes_;
};

}  // namespace qlb::zip::detail
