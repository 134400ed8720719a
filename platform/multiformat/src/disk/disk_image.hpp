// A disk image as the floppy and hard-disk readers see it: bytes at offsets,
// read from the file on demand (a hard-disk image may be far larger than the
// memory a reader may hold) or from memory (an image unpacked by a disk packer).
// Every read is checked against the image's size, so a block number taken from
// a damaged directory can never read past the image.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlb::multiformat::disk {

class DiskImage {
 public:
  virtual ~DiskImage() = default;
  virtual std::uint64_t size() const = 0;
  // False when the range is not inside the image or the file cannot be read.
  virtual bool read(std::uint64_t offset, std::span<unsigned char> out) const = 0;
};

// "Cannot open {path}: {os error}" when the file cannot be opened.
std::expected<std::unique_ptr<DiskImage>, std::string> open_image_file(std::string_view path);
std::unique_ptr<DiskImage> image_in_memory(std::vector<unsigned char> bytes);

// A view of part of another image, as a partition of a hard disk is.
std::unique_ptr<DiskImage> image_slice(std::shared_ptr<const DiskImage> whole, std::uint64_t offset,
                                       std::uint64_t length);

inline std::uint16_t le16(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le32(std::span<const unsigned char> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint16_t be16(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t be32(std::span<const unsigned char> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

}  // namespace qlb::multiformat::disk
