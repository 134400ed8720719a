// An ATR disk image held in memory: the 16-byte header and sector access by
// number, with the short first three sectors of double-density images. Files are
// ranges of the sector data (the header left out), which the shared disk reader
// extracts once the image is handed to it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../disk/disk_image.hpp"

namespace qlb::multiformat::atr {

class AtrImage {
 public:
  static std::expected<AtrImage, std::string> load(std::string_view path);

  std::uint32_t sector_count() const { return count_; }
  std::uint32_t sector_size() const { return size_; }
  // Sectors count from 1; none for a number outside the image.
  std::optional<std::span<const unsigned char>> sector(std::uint32_t number) const;
  // Where a sector that sector() gives starts in the sector data.
  std::uint64_t offset(std::uint32_t number) const;
  // A range of the sector data that lies inside it.
  std::span<const unsigned char> bytes(std::uint64_t offset, std::uint32_t length) const {
    return std::span<const unsigned char>(data_).subspan(offset, length);
  }
  // The sector data as the shared disk reader reads it; the image is empty after.
  std::unique_ptr<disk::DiskImage> into_disk_image() &&;

 private:
  std::vector<unsigned char> data_;  // the sectors, header removed
  std::uint32_t count_ = 0;
  std::uint32_t size_ = 0;
  bool short_boot_ = false;  // sectors 1-3 stored as 128 bytes on a larger-sector disk
};

// ATASCII file-name bytes as UTF-8: the inverse-video bit is dropped, letters,
// digits and ASCII punctuation stay, and anything else (graphics characters,
// path separators) becomes '_'.
std::string atascii_name(std::span<const unsigned char> bytes);

// An 8.3 name as both DOS 2 and SpartaDOS store it (eleven bytes, padded with
// spaces): "NAME.EXT", the dot left out without an extension, and "_" for a
// name of spaces only.
std::string atascii_8_3_name(std::span<const unsigned char> eleven);

}  // namespace qlb::multiformat::atr
