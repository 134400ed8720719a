#include "branches.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"
#include "quillbark/engine/formats.hpp"
#include "quillbark/zip/zip.hpp"

namespace qlb::engine {

std::expected<ArchiveListing, std::string> list_zip(std::string path) {
  auto input = zip::open_file_input(path);
  if (!input) return std::unexpected(qlb::format("파일을 열지 못했습니다: {}", os_error_text(input.error())));

  // The reader hands the entries over one at a time, so the listing holds each entry once, not
  // beside the reader's own copy of the directory.
  ArchiveListing listing;
  auto listed = zip::list_entries(
      std::move(*input), [&](std::size_t count) { listing.entries.reserve(count); },
      [&](const zip::ListedEntry& r) {
        ArchiveEntry entry;
        entry.index = listing.entries.size();
        entry.name = decode_entry_name(r.raw_name, r.flags);
        entry.isDir = zip::names_folder(r.raw_name);
        entry.size = r.uncompressed_size;
        entry.compressed = r.compressed_size;
        entry.encrypted = (r.flags & 1) != 0;
        add_listed_entry(listing, std::move(entry));
      });
  if (!listed && listed.error().entry)
    return std::unexpected(qlb::format("압축 항목 {}을(를) 읽지 못했습니다: {}", *listed.error().entry, listed.error().message));
  if (!listed) return std::unexpected(qlb::format("ZIP 파일이 아니거나 손상되었습니다: {}", listed.error().message));
  listing.name = utf8_file_name(path).value_or("archive.zip");
  listing.format = archive_format_label(path);
  listing.path = std::move(path);
  return listing;
}

}  // namespace qlb::engine
