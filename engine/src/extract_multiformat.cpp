// The multi-format branch reads the archive twice: once for the sizes, so that
// the first progress event knows the byte total and a damaged header fails before
// anything is written, and once for the data. The first pass skips data without
// decoding it wherever the format allows (7z, RAR and every format whose headers
// give sizes); an archive that is one compressed stream (a .tar.gz) cannot be walked
// without decoding it, so the first pass keeps what it decodes and the second
// replays that instead of decoding the file again. The selection is a set: an entry
// chosen twice is written once, in archive order.
#include <unordered_set>

#include "branches.hpp"
#include "destination.hpp"
#include "error_texts.hpp"
#include "multiformat_options.hpp"
#include "quillbark/common/password_message.hpp"
#include "quillbark/engine/formats.hpp"

namespace qlb::engine {
namespace {

constexpr std::string_view kOpenError = "압축 파일을 열지 못했습니다";
constexpr std::string_view kReadError = "압축 항목을 읽지 못했습니다";
constexpr std::string_view kSkipError = "압축 항목을 건너뛰지 못했습니다";

using Reader = std::unique_ptr<multiformat::FormatReader>;

// Full blocks are held and go out many in one system call; write_file_entry writes out
// what is held before it looks at how the entry ended, so a failure is the one the
// block-by-block write would have met first.
class TargetFileWriter final : public multiformat::EntryWriter {
 public:
  explicit TargetFileWriter(TargetFile& file) : file_(file) {}
  std::expected<void, std::string> write(std::span<const char> bytes) override {
    auto held = file_.hold(bytes.data(), bytes.size());
    if (!held) failed_ = true;
    return held;
  }
  bool failed() const { return failed_; }

 private:
  TargetFile& file_;
  bool failed_ = false;
};

struct HeaderSize {
  std::uint64_t size;
  bool folder;
};

struct FirstPass {
  std::vector<HeaderSize> sizes;
  std::shared_ptr<multiformat::KeptStream> kept;  // the decoded bytes, where the reader kept them
};

std::expected<FirstPass, std::string> read_sizes(const std::string& path, multiformat::ReaderOptions options) {
  options.keep_for_second_pass = true;
  auto reader = multiformat::open_multi_format(path, options);
  if (!reader) return std::unexpected(entry_error_text(kOpenError, reader.error()));
  FirstPass pass;
  auto& sizes = pass.sizes;
  for (;;) {
    auto next = (*reader)->next_entry();
    if (!next) return std::unexpected(entry_error_text(kReadError, next.error()));
    if (!*next) {
      pass.kept = (*reader)->kept_stream();
      return pass;
    }
    sizes.push_back({(*next)->size, (*next)->kind == multiformat::EntryKind::Folder});
    if (auto skipped = (*reader)->skip_entry(); !skipped)
      return std::unexpected(entry_error_text(kReadError, skipped.error()));
  }
}

std::expected<void, std::string> skip_data(Reader& reader) {
  if (auto skipped = reader->skip_entry(); !skipped) return std::unexpected(entry_error_text(kSkipError, skipped.error()));
  return {};
}

// Writes one file entry to its target; the partly written file stays when decoding fails,
// except when the reader says the password is missing or wrong: nothing decoded under a
// wrong key is the entry's data, so no file is left behind. None when the way leads through a link.
std::expected<std::optional<std::uint64_t>, std::string> write_file_entry(Reader& reader,
                                                                          const Destination& destination,
                                                                          std::string_view relative,
                                                                          const std::string& name) {
  auto created = destination.create_file(relative);
  if (!created) return std::unexpected(created.error());
  if (!*created) return std::nullopt;
  TargetFile& file = **created;
  TargetFileWriter writer(file);
  auto written = reader->extract_entry(writer);
  if (auto held = writer.failed() ? std::expected<void, std::string>() : file.write_blocks(); !held) {
    (void)file.flush();  // best effort: what was decoded so far stays in the file
    return std::unexpected(unified_entry_error(name, held.error()));
  }
  if (!written) {
    if (is_password_message(written.error())) {
      file.close();
      destination.remove_file(relative);
      return std::unexpected(unified_entry_error(name, written.error()));
    }
    (void)file.flush();  // best effort: what was decoded so far stays in the file
    return std::unexpected(unified_entry_error(name, written.error()));
  }
  if (auto flushed = file.flush(); !flushed) return std::unexpected(entry_save_error(name, flushed.error()));
  file.close();
  return std::optional<std::uint64_t>(*written);
}

// Handles one selected entry; the reader is at its header.
std::expected<void, std::string> handle_selected(Reader& reader, const multiformat::EntryHeader& header,
                                                 const Destination& destination, ExtractionRequest& req,
                                                 ExtractionTally& tally) {
  using multiformat::EntryKind;
  auto relative = safe_relative_path(header.name);
  if (!relative) {
    ++tally.skipped;  // the reader passes over the data when asked for the next header
    return {};
  }
  if (header.kind == EntryKind::Folder) {
    auto made = destination.make_folder(*relative);
    if (!made) return std::unexpected(made.error());
    if (!*made) ++tally.skipped;  // its way leads through a link
    return skip_data(reader);
  }
  if (header.kind != EntryKind::File || !may_write(destination.look(*relative), req.overwrite)) {
    ++tally.skipped;  // links, devices and other special entries are never written
    return skip_data(reader);
  }
  auto written = write_file_entry(reader, destination, *relative, header.name);
  if (!written) return std::unexpected(written.error());
  if (!*written) {
    ++tally.skipped;
    return skip_data(reader);
  }
  ++tally.extracted;
  tally.add_bytes(**written);
  return {};
}

}  // namespace

std::expected<ExtractResult, std::string> extract_multiformat(ExtractionRequest& req) {
  const auto options = unified_reader_options(req.password);
  auto first = read_sizes(req.path, options);
  if (!first) return std::unexpected(first.error());
  const std::vector<HeaderSize>& sizes = first->sizes;

  const std::vector<std::uint64_t> selection = select_positions(req.indices, sizes.size());
  const std::unordered_set<std::uint64_t> selected(selection.begin(), selection.end());

  ExtractionTally tally;
  tally.total = selection.size();
  for (std::uint64_t pos : selection)
    if (!sizes[pos].folder) tally.bytesTotal = saturating_add(tally.bytesTotal, sizes[pos].size);

  auto destination = Destination::prepare(req.output_dir, req.path);
  if (!destination) return std::unexpected(destination.error());
  auto reader = multiformat::open_multi_format(req.path, options, std::move(first->kept));
  if (!reader) return std::unexpected(entry_error_text(kOpenError, reader.error()));
  tally.throttle = ProgressThrottle();

  for (std::uint64_t number = 0;; ++number) {
    auto next = (*reader)->next_entry();
    if (!next) return std::unexpected(entry_error_text(kReadError, next.error()));
    if (!*next) break;
    if (!selected.contains(number)) {
      if (auto skipped = skip_data(*reader); !skipped) return std::unexpected(skipped.error());
      continue;
    }
    ++tally.current;
    if (auto handled = handle_selected(*reader, **next, *destination, req, tally); !handled)
      return std::unexpected(handled.error());
    tally.offer(req.app, (*next)->name);
  }
  return tally.result();
}

}  // namespace qlb::engine
