#include <thread>

#include "branches.hpp"
#include "decode_ahead.hpp"
#include "destination.hpp"
#include "extract_zip_threads.hpp"
#include "file_closer.hpp"
#include "inflate_chunks.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"
#include "quillbark/engine/formats.hpp"
#include "quillbark/zip/zip.hpp"

namespace qlb::engine {
namespace {

// Whether a worker may read the entry whole ahead of the writer: a file the writer will copy
// (not a folder, link or refused name), with a password when it needs one, small enough to
// hold, and in a method whose decoder needs little memory besides (Stored, Deflate).
std::optional<AheadJob> ahead_job(const zip::EntryRecord& r, std::size_t position, bool no_password) {
  if (r.encrypted() && no_password) return std::nullopt;
  if (r.is_dir() || !r.enclosed_name()) return std::nullopt;
  if (auto mode = r.unix_mode(); mode && (*mode & 0120000) == 0120000) return std::nullopt;
  if (r.data_method != 0 && r.data_method != 8) return std::nullopt;
  if (r.compressed_size > zip::kWholeEntryLimit || r.uncompressed_size > zip::kWholeEntryLimit) return std::nullopt;
  return AheadJob{position, r.data_method, r.compressed_size, r.uncompressed_size, r.encrypted()};
}

}  // namespace

std::expected<ExtractResult, std::string> extract_zip(ExtractionRequest& req) {
  return extract_zip_on_threads(req, std::max(1u, std::thread::hardware_concurrency()));
}

std::expected<ExtractResult, std::string> extract_zip_on_threads(ExtractionRequest& req, std::size_t threads,
                                                                 std::vector<ProgressEvent>* offers) {
  auto input = zip::open_file_input(req.path);
  if (!input) return std::unexpected(file_open_error(input.error()));
  auto archive = zip::Archive::open(std::move(*input));
  if (!archive) return std::unexpected(qlb::format("ZIP 파일이 아니거나 손상되었습니다: {}", archive.error()));

  std::vector<std::uint64_t> selection = std::move(req.indices);
  if (selection.empty()) {
    selection.resize(archive->size());
    for (std::size_t i = 0; i < selection.size(); ++i) selection[i] = i;
  }
  const bool no_password = !req.password || req.password->empty();

  ExtractionTally tally;
  tally.total = selection.size();
  tally.offers = offers;
  // Every selected local header is read before anything is written, so the first event knows the total.
  std::vector<std::optional<AheadJob>> plan(selection.size());
  for (std::size_t i = 0; i < selection.size(); ++i) {
    if (auto record = archive->entry(static_cast<std::size_t>(selection[i]))) {
      tally.bytesTotal = saturating_add(tally.bytesTotal, record->uncompressed_size);
      plan[i] = ahead_job(*record, static_cast<std::size_t>(selection[i]), no_password);
    }
  }

  auto destination = Destination::prepare(req.output_dir, req.path);
  if (!destination) return std::unexpected(destination.error());
  tally.throttle = ProgressThrottle();
  if (selection.empty()) return tally.result();

  DecodeAhead ahead(*archive, std::move(plan), no_password ? std::nullopt : req.password, threads);
  std::vector<std::byte> buffer(kCopyBufferSize);
  FileCloser closer;

  for (std::size_t i = 0; i < selection.size(); ++i) {
    const std::uint64_t pos = selection[i];
    ++tally.current;
    auto record = archive->entry(static_cast<std::size_t>(pos));
    if (!record) return std::unexpected(zip_entry_index_error(pos, record.error()));
    const std::string name = decode_entry_name(record->raw_name, record->flags);
    if (record->encrypted() && no_password) return std::unexpected(qlb::format("'{}' 항목은 암호가 필요합니다.", name));

    // A worker opened and read it already, or the writer opens it here; either way its failure comes now.
    std::optional<DecodedEntry> decoded;
    if (ahead.planned(i)) {
      decoded = ahead.take();
      if (!decoded->done_ahead) decoded.reset();
    }
    std::unique_ptr<zip::EntryReader> reader;
    std::optional<std::string> open_error;
    if (decoded) {
      open_error = std::move(decoded->open_error);
    } else {
      std::optional<std::string_view> password;
      if (record->encrypted()) password = *req.password;  // a given password is not passed to a plain entry
      auto opened = archive->open_entry(static_cast<std::size_t>(pos), password);
      if (opened) reader = std::move(*opened);
      else open_error = opened.error();
    }
    if (open_error)
      return std::unexpected(record->encrypted() ? entry_password_error(name, *open_error)
                                                 : entry_read_error(name, *open_error));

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
    } else {
      auto file = destination->open_target(*enclosed, req.overwrite);
      if (!file) return std::unexpected(file.error());
      if (!*file) {
        ++tally.skipped;
      } else {
        if (decoded) {
          auto copied = finish_copy(**file, name, std::span(decoded->data.get(), decoded->length), decoded->read_error);
          if (!copied) return std::unexpected(copied.error());
        } else if (threads > 1 && inflates_in_chunks(*record)) {
          auto copied = copy_in_chunks(*archive, static_cast<std::size_t>(pos), *record, *reader, **file, name,
                                       buffer, threads);
          if (!copied) return std::unexpected(copied.error());
        } else if (auto copied = copy_into_target(*reader, **file, name, buffer); !copied) {
          return std::unexpected(copied.error());
        }
        tally.add_bytes(record->uncompressed_size);
        closer.close(**file);
        ++tally.extracted;
      }
    }
    if (decoded) ahead.give_back(std::move(*decoded));
    tally.offer(req.app, name);
  }
  return tally.result();
}

}  // namespace qlb::engine
