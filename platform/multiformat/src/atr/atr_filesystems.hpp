// The two file systems found on ATR images: Atari DOS 2 (and the DOS 2.5 and
// MyDOS variants of its layout) and SpartaDOS. Each walk gives every entry with
// the ranges of sector data its data is made of, so extraction needs no second walk.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "../disk/disk_files.hpp"
#include "atr_image.hpp"

namespace qlb::multiformat::atr {

using disk::DiskFile;

// A sound disk gives each data sector to one file, so the pieces of all entries
// stay near the sector count; a hostile one could point every entry at the same
// long chain. This many pieces (sectors or holes) in all is refused.
std::uint64_t piece_budget(const AtrImage& image);
inline constexpr const char* kTooManyPieces = "The disk's files claim far more sectors than the disk holds";

// Chooses the file system by sector 1 (SpartaDOS marks itself there) and walks it.
std::expected<std::vector<DiskFile>, std::string> read_atr_directory(const AtrImage& image);

std::expected<void, std::string> walk_dos2(const AtrImage& image, std::vector<DiskFile>& out);
std::expected<void, std::string> walk_sparta(const AtrImage& image, std::vector<DiskFile>& out);

}  // namespace qlb::multiformat::atr
