#include "branches.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"
#include "quillbark/engine/formats.hpp"
#include "quillbark/zip/zip.hpp"

namespace qlb::engine {

std::expected<ArchiveListing, std::string> list_zip(std::string path) {
  auto input = zip::open_file_input(path);
  if (!input) return std::unexpected(qlb::format("파일을 열지 못했습니다: {}", os_error_text(input.error())));
  auto archive = zip::Archive::open(std::move(*input));
  if (!archive) return std::unexpected(qlb::format("ZIP 파일이 아니거나 손상되었습니다: {}", archive.error()));

  ArchiveListing listing;
  listing.entries.reserve(archive->size());
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto record = archive->checked_entry(i);
    if (!record) return std::unexpected(qlb::format("압축 항목 {}을(를) 읽지 못했습니다: {}", i, record.error()));
    const zip::EntryRecord& r = **record;
    ArchiveEntry entry;
    entry.index = i;
    entry.name = decode_entry_name(r.raw_name, r.flags);
    entry.isDir = r.is_dir();
    entry.size = r.uncompressed_size;
    entry.compressed = r.compressed_size;
    entry.encrypted = r.encrypted();
    add_listed_entry(listing, std::move(entry));
  }
  listing.name = utf8_file_name(path).value_or("archive.zip");
  listing.format = archive_format_label(path);
  listing.path = std::move(path);
  return listing;
}

}  // namespace qlb::engine
