#include <algorithm>
#include <cstring>

#include "quillbark/common/format.hpp"
#include "record.hpp"
#include "walk.hpp"

namespace qlb::iso9660 {

FolderReader::FolderReader(ImageSource& source, Folder folder)
    : source_(&source), folder_(std::move(folder)), block_(kBlockSize) {}

std::expected<void, std::string> FolderReader::load_block(std::uint64_t index) {
  if (index == loaded_block_) return {};
  // Only the bytes inside the folder's data length must exist; the rest of a last block may be cut off.
  const std::uint64_t left = folder_.extent_.length - index * kBlockSize;
  const std::size_t needed = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, left));
  auto got = source_->read_at((folder_.extent_.first_block + index) * kBlockSize, block_);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got < needed) return std::unexpected(detail::short_read_error(needed, *got));
  std::memset(block_.data() + *got, 0, kBlockSize - *got);
  loaded_block_ = index;
  return {};
}

std::expected<std::optional<Record>, std::string> FolderReader::next() {
  const std::uint64_t length = folder_.extent_.length;
  while (position_ < length) {
    const std::uint64_t index = position_ / kBlockSize;
    const std::size_t offset = static_cast<std::size_t>(position_ % kBlockSize);
    if (auto loaded = load_block(index); !loaded) return std::unexpected(std::move(loaded.error()));
    // A zero length byte: records never cross a block boundary, so the rest of this block is unused.
    if (block_[offset] == std::byte{0}) {
      position_ = (index + 1) * kBlockSize;
      continue;
    }
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize - offset, length - position_));
    auto raw = detail::parse_record(std::span<const std::byte>(block_).subspan(offset, room));
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto name = detail::record_name(raw->identifier, raw->is_dir);
    if (!name) return std::unexpected(std::move(name.error()));
    position_ += raw->length;

    Record record;
    record.name = std::move(*name);
    record.is_dir = raw->is_dir;
    record.size = raw->extent.length;
    record.extent = raw->extent;
    record.more_extents = raw->more_extents && !raw->is_dir;
    if (record.is_dir && record.name != "." && record.name != "..") {
      const unsigned depth = folder_.depth_ + 1;
      if (depth > kMaxFolderDepth)
        return std::unexpected(
            qlb::format("Parse error: folder '{}' lies more than {} folders deep", record.name, kMaxFolderDepth));
      if (!folder_.walk_->reached.insert(record.extent.first_block).second)
        return std::unexpected(
            qlb::format("Parse error: folder '{}' leads back to a folder already read (a loop in the image)", record.name));
      Folder child;
      child.extent_ = record.extent;
      child.depth_ = depth;
      child.walk_ = folder_.walk_;
      record.folder = std::move(child);
    }
    return record;
  }
  return std::optional<Record>();
}

}  // namespace qlb::iso9660
