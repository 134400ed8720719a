// The two walks over an ISO 9660 image's tree: one flattens it into the numbered list the
// listing shows, the other numbers the entries the same way and writes the selected ones.
// Both skip "." and ".." and name entries by their folders joined with '/', so the
// positions an extraction receives are the positions the listing gave.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "destination.hpp"
#include "extraction_frame.hpp"
#include "quillbark/iso9660/iso9660.hpp"

namespace qlb::engine {

struct IsoItem {
  std::string name;        // DOCS/README.TXT: folders and own name joined by '/'
  std::uint64_t size = 0;  // the record's data length; 0 for a folder
  bool isDir = false;
};

struct IsoExtraction {
  ExtractionTally tally;  // total and bytesTotal are set before the walk
  const Destination* destination = nullptr;
  std::unordered_set<std::uint64_t> selected;
  std::uint64_t nextPosition = 0;
  bool overwrite = false;
  std::vector<std::byte> buffer = std::vector<std::byte>(kCopyBufferSize);
};

// Appends the folder's entries in pre-order (each folder before what it holds).
std::expected<void, std::string> collect_iso_entries(const iso9660::Image& image, const iso9660::Folder& folder,
                                                     const std::string& prefix, std::vector<IsoItem>& items);

// Writes the selected entries below the destination base; the counts stay in `state`.
std::expected<void, std::string> extract_iso_entries(const iso9660::Image& image, const iso9660::Folder& folder,
                                                     const std::string& prefix, IsoExtraction& state,
                                                     const host::AppRef& app);

// Opens the image file with the texts both branches share.
std::expected<iso9660::Image, std::string> open_iso_image(const std::string& path);

}  // namespace qlb::engine
