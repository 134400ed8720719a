#include <algorithm>
#include <cstring>

#include "record.hpp"
#include "walk.hpp"

namespace qlb::iso9660 {
namespace {

constexpr std::uint64_t kFirstDescriptorBlock = 16;  // blocks 0 to 15 are the system area
constexpr std::size_t kBlockSizeField = 128;
constexpr std::size_t kRootRecordField = 156;
constexpr unsigned kPrimaryDescriptor = 1;
constexpr unsigned kSetTerminator = 255;

}  // namespace

std::expected<Image, std::string> Image::open(std::unique_ptr<ImageSource> source) {
  std::vector<std::byte> block(kBlockSize);
  // The descriptor set runs until its terminator; a block that is not a descriptor, or the end
  // of the file, also ends it, so an arbitrary file is simply "without a primary descriptor".
  for (std::uint64_t index = kFirstDescriptorBlock;; ++index) {
    auto got = source->read_at(index * kBlockSize, block);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    if (*got < kBlockSize) return std::unexpected(detail::short_read_error(kBlockSize, *got));
    if (std::memcmp(block.data() + 1, "CD001", 5) != 0) break;
    const unsigned type = std::to_integer<unsigned>(block[0]);
    if (type == kSetTerminator) break;
    if (type != kPrimaryDescriptor) continue;
    if (detail::le16(block, kBlockSizeField) != kBlockSize)
      return std::unexpected(std::string("Invalid ISO9660: Block size not 2048"));
    // The field is 34 bytes, but authoring tools may write a longer record there (with
    // system-use bytes); it is read by its own length, as far as the block holds it.
    auto root = detail::parse_record(std::span<const std::byte>(block).subspan(kRootRecordField));
    if (!root) return std::unexpected(std::move(root.error()));
    return Image(std::move(source), root->extent);
  }
  return std::unexpected(std::string("Invalid ISO9660: No primary volume descriptor"));
}

Folder Image::root() const {
  Folder folder;
  folder.extent_ = root_;
  folder.walk_ = std::make_shared<Folder::Walk>();
  folder.walk_->reached.insert(root_.first_block);
  return folder;
}

FolderReader Image::read_folder(const Folder& folder) const { return FolderReader(*source_, folder); }

FileReader Image::read_file(const Record& file) const { return FileReader(*source_, {file.extent}); }

FileReader Image::read_file(std::vector<Extent> extents) const { return FileReader(*source_, std::move(extents)); }

std::expected<std::size_t, std::string> FileReader::read(std::span<std::byte> out) {
  while (current_ < extents_.size() && done_ == extents_[current_].length) {
    ++current_;
    done_ = 0;
  }
  if (current_ == extents_.size() || out.empty()) return 0;
  const Extent& extent = extents_[current_];
  const std::size_t want = std::min<std::size_t>(out.size(), extent.length - done_);
  auto got = source_->read_at(extent.first_block * kBlockSize + done_, out.first(want));
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got < want) return std::unexpected(detail::short_read_error(want, *got));
  done_ += static_cast<std::uint32_t>(want);
  return want;
}

}  // namespace qlb::iso9660
