// An AmigaDOS (OFS or FFS, with or without the international and directory
// cache modes) volume: its boot block, root and the walk of every folder's hash
// table and chains. Floppy images, hard-disk partitions and unpacked DMS disks
// all come here.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "../disk/disk_files.hpp"
#include "../disk/disk_image.hpp"

namespace qlb::multiformat::adf {

// "DOS" and a flags byte of 0 to 5, or a text that says what the volume holds
// instead ("Not an AmigaDOS volume: ...").
std::expected<unsigned, std::string> dos_flags(const disk::DiskImage& volume);

// Every entry of the volume in hash order, each folder before its contents,
// names prefixed by `prefix`; extents are offsets into `volume` plus `base`
// (where the volume starts in the image the reader reads from). Header blocks
// that fail their checksum fail the walk; an OFS data block that does marks its
// file as damaged, so the listing stands and extracting that file fails.
std::expected<void, std::string> walk_volume(const disk::DiskImage& volume, std::uint64_t base,
                                             const std::string& prefix, std::vector<disk::DiskFile>& out);

// Latin-1 as UTF-8, with path separators and control codes as '_'.
std::string amiga_name(std::span<const unsigned char> latin1);

}  // namespace qlb::multiformat::adf
