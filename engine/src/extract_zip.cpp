#include "branches.hpp"
#include "destination.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"
#include "quillbark/engine/formats.hpp"
#include "quillbark/zip/zip.hpp"

namespace qlb::engine {

std::expected<ExtractResult, std::string> extract_zip(ExtractionRequest& req) {
  auto input = zip::open_file_input(req.path);
  if (!input) return std::unexpected(file_open_error(input.error()));
  auto archive = zip::Archive::open(std::move(*input));
  if (!archive) return std::unexpected(qlb::format("ZIP 파일이 아니거나 손상되었습니다: {}", archive.error()));

  std::vector<std::uint64_t> selection = std::move(req.indices);
  if (selection.empty()) {
    selection.resize(archive->size());
    for (std::size_t i = 0; i < selection.size(); ++i) selection[i] = i;
  }

  ExtractionTally tally;
  tally.total = selection.size();
  // Every selected local header is read before anything is written, so the first event knows the total.
  for (std::uint64_t pos : selection) {
    if (auto record = archive->entry(static_cast<std::size_t>(pos)))
      tally.bytesTotal = saturating_add(tally.bytesTotal, record->uncompressed_size);
  }

  auto destination = Destination::prepare(req.output_dir, req.path);
  if (!destination) return std::unexpected(destination.error());
  tally.throttle = ProgressThrottle();
  if (selection.empty()) return tally.result();

  const bool no_password = !req.password || req.password->empty();
  std::vector<std::byte> buffer(kCopyBufferSize);

  for (std::uint64_t pos : selection) {
    ++tally.current;
    auto record = archive->entry(static_cast<std::size_t>(pos));
    if (!record) return std::unexpected(zip_entry_index_error(pos, record.error()));
    const std::string name = decode_entry_name(record->raw_name, record->flags);

    std::unique_ptr<zip::EntryReader> reader;
    if (record->encrypted()) {
      if (no_password) return std::unexpected(qlb::format("'{}' 항목은 암호가 필요합니다.", name));
      auto opened = archive->open_entry(static_cast<std::size_t>(pos), *req.password);
      if (!opened) return std::unexpected(entry_password_error(name, opened.error()));
      reader = std::move(*opened);
    } else {
      auto opened = archive->open_entry(static_cast<std::size_t>(pos), std::nullopt);
      if (!opened) return std::unexpected(entry_read_error(name, opened.error()));
      reader = std::move(*opened);
    }

    auto enclosed = record->enclosed_name();
    if (!enclosed) {
      // Refused names are skipped without a report.
      ++tally.skipped;
      continue;
    }

    if (record->is_dir()) {
      auto made = destination->make_folder(*enclosed);
      if (!made) return std::unexpected(made.error());
      if (!*made) ++tally.skipped;  // its way leads through a link
    } else if (auto mode = record->unix_mode(); mode && (*mode & 0120000) == 0120000) {
      ++tally.skipped;
    } else if (!may_write(destination->look(*enclosed), req.overwrite)) {
      ++tally.skipped;
    } else {
      auto file = destination->create_file(*enclosed);
      if (!file) return std::unexpected(file.error());
      if (!*file) {
        ++tally.skipped;
      } else {
        if (auto copied = copy_into_target(*reader, **file, name, buffer); !copied)
          return std::unexpected(copied.error());
        tally.add_bytes(record->uncompressed_size);
        (*file)->close();
        ++tally.extracted;
      }
    }
    tally.offer(req.app, name);
  }
  return tally.result();
}

}  // namespace qlb::engine
