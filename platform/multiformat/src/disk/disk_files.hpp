// The files of a disk image's file system, gathered by a walk of its directory
// when the image is opened: each file is the list of image ranges its data is
// made of, so listing reads no data and extraction needs no second walk.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk_image.hpp"
#include "quillbark/multiformat/reader.hpp"

namespace qlb::multiformat::disk {

struct Extent {
  std::uint64_t offset = 0;  // into the image
  std::uint32_t length = 0;
  bool zeros = false;  // a hole: `length` zero bytes the image does not hold
};

struct DiskFile {
  std::string name;  // '/'-separated path
  EntryKind kind = EntryKind::File;
  std::uint64_t size = 0;
  std::vector<Extent> extents;  // files only; their lengths add up to `size`
  // Set instead of extents when the data is known to be damaged only when read
  // (a checksum of a data block); extraction ends with this text.
  std::optional<std::string> damage;
};

// Appends a range, joining it to the previous one when they touch.
void add_extent(std::vector<Extent>& extents, std::uint64_t offset, std::uint32_t length);
// Appends a hole, joining it to a hole before it.
void add_zeros(std::vector<Extent>& extents, std::uint32_t length);

// A sound file system gives each block to one file, so the extents of all
// files stay near the block count; a hostile one could point every entry at the
// same long chain. Walks count their extents against this budget.
class ExtentBudget {
 public:
  explicit ExtentBudget(std::uint64_t blocks) : left_(blocks * 2 + 4096) {}
  // False once the files claim more than the disk could hold.
  bool take(std::uint64_t count) {
    if (count > left_) return false;
    left_ -= count;
    return true;
  }

 private:
  std::uint64_t left_;
};
inline constexpr const char* kTooManyBlocks = "The disk's files claim far more blocks than the disk holds";

// The reader face over gathered files. `entry_size_limit`, when set, refuses a
// file larger than it at extraction.
std::unique_ptr<FormatReader> make_disk_reader(std::shared_ptr<const DiskImage> image, std::vector<DiskFile> files,
                                               std::optional<std::uint64_t> entry_size_limit);

}  // namespace qlb::multiformat::disk
