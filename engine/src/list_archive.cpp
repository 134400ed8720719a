#include "archive_path.hpp"
#include "branches.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/engine/formats.hpp"
#include "quillbark/multiformat/kind.hpp"
#include "error_texts.hpp"

namespace qlb::engine {

ArchiveListing listing_from_parts(std::string path, ListingParts parts) {
  ArchiveListing listing;
  listing.name = utf8_file_name(path).value_or("archive");
  listing.path = std::move(path);
  listing.format = std::move(parts.format);
  listing.entries = std::move(parts.entries);
  for (std::size_t i = 0; i < listing.entries.size(); ++i) listing.entries[i].index = i;
  listing.totalSize = parts.totalSize;
  listing.totalCompressed = parts.totalCompressed;
  listing.encrypted = parts.encrypted;
  return listing;
}

void add_listed_entry(ArchiveListing& listing, ArchiveEntry entry) {
  if (!entry.isDir) {
    listing.totalSize = saturating_add(listing.totalSize, entry.size);
    listing.totalCompressed = saturating_add(listing.totalCompressed, entry.compressed);
  }
  listing.encrypted = listing.encrypted || entry.encrypted;
  listing.entries.push_back(std::move(entry));
}

std::expected<ArchiveListing, std::string> list_archive(std::string path, std::optional<std::string> password) {
  if (auto refused = refuse_archive_path(path)) return std::unexpected(*refused);
  if (is_zip_family(path)) return list_zip(std::move(path));
  const std::string ext = lowercase_extension(path);
  if (ext == "iso") return list_iso(std::move(path));
  if (ext == "alz") return list_alz(std::move(path));
  if (ext == "egg") return list_egg(std::move(path));
  if (auto kind = single_stream_kind(path)) return list_single_stream(std::move(path), *kind);
  return list_multiformat(std::move(path), std::move(password));
}

}  // namespace qlb::engine
