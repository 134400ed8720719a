// Local headers of neighbouring entries read in one piece. In an archive of many small files
// the headers lie a few hundred bytes apart, and one read brings in hundreds of them instead of
// one system call (and, on a cold cache, one seek) per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quillbark/zip/zip.hpp"

namespace qlb::zip::detail {

struct StoredEntry;

class HeaderWindow {
 public:
  // The most bytes one fill reads: the headers it covers and the data between them.
  static constexpr std::size_t kSpan = 256 * 1024;

  // Copies out.size() bytes at `offset` when the window holds all of them.
  bool copy(std::uint64_t offset, std::span<std::byte> out) const;

  // Reads from the local header of entries[index] up to the end of the fixed part of the last
  // following header (in central-directory order, while offsets rise) that keeps within kSpan.
  // A failed or short read leaves the window with what it got; the caller reads what is missing.
  void fill(Input& input, const std::vector<StoredEntry>& entries, std::size_t index);

 private:
  std::uint64_t start_ = 0;
  std::size_t size_ = 0;  // bytes held, from start_
  // kSpan bytes once needed, not zero-filled: a fill keeps only what it read.
  std::unique_ptr<std::byte[]> bytes_;
};

}  // namespace qlb::zip::detail
