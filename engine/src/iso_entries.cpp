#include "iso_entries.hpp"

#include <optional>

#include "quillbark/common/format.hpp"
#include "quillbark/engine/formats.hpp"

namespace qlb::engine {
namespace {

std::string iso_entry_read_error(std::string_view reader_error) {
  return qlb::format("ISO 항목을 읽지 못했습니다: {}", reader_error);
}

// A file stored as several records (each but the last flagged) is one file on disk;
// a bound on its records keeps a damaged folder from growing the list without end.
constexpr std::size_t kMaxExtentsPerFile = 65536;

std::string entry_name(const std::string& prefix, const std::string& record_name) {
  return prefix.empty() ? record_name : prefix + "/" + record_name;
}

// Calls `visit` on each record of the folder in the image's order, "." and ".." left out;
// the walk ends at the first error, the reader's or the visitor's.
template <typename Visit>
std::expected<void, std::string> for_each_record(const iso9660::Image& image, const iso9660::Folder& folder,
                                                 Visit&& visit) {
  auto reader = image.read_folder(folder);
  for (;;) {
    auto next = reader.next();
    if (!next) return std::unexpected(iso_entry_read_error(next.error()));
    if (!*next) return {};
    const iso9660::Record& record = **next;
    if (record.name == "." || record.name == "..") continue;
    if (auto visited = visit(record); !visited) return visited;
  }
}

// One selected file: skipped, or written in full, or the error that ends the walk.
std::expected<void, std::string> extract_file(const iso9660::Image& image, std::vector<iso9660::Extent> extents,
                                              const std::string& name, IsoExtraction& state) {
  auto relative = safe_relative_path(name);
  if (!relative) {
    ++state.tally.skipped;
    return {};
  }
  const Destination& destination = *state.destination;
  if (!may_write(destination.look(*relative), state.overwrite)) {
    ++state.tally.skipped;
    return {};
  }
  auto created = destination.create_file(*relative);
  if (!created) return std::unexpected(created.error());
  if (!*created) {
    ++state.tally.skipped;  // its way leads through a link
    return {};
  }
  auto& file = *created;
  auto reader = image.read_file(std::move(extents));
  auto copied = copy_into_target(reader, *file, name, state.buffer);
  if (!copied) return std::unexpected(copied.error());
  ++state.tally.extracted;
  state.tally.add_bytes(*copied);
  file->close();
  return {};
}

}  // namespace

std::expected<iso9660::Image, std::string> open_iso_image(const std::string& path) {
  auto source = iso9660::open_image_file(path);
  if (!source) return std::unexpected(file_open_error(source.error()));
  auto image = iso9660::Image::open(std::move(*source));
  if (!image) return std::unexpected(qlb::format("ISO 파일을 열지 못했습니다: {}", image.error()));
  return std::move(*image);
}

std::expected<void, std::string> collect_iso_entries(const iso9660::Image& image, const iso9660::Folder& folder,
                                                     const std::string& prefix, std::vector<IsoItem>& items) {
  return for_each_record(image, folder, [&](const iso9660::Record& record) -> std::expected<void, std::string> {
    std::string name = entry_name(prefix, record.name);
    if (!record.is_dir) {
      items.push_back({std::move(name), record.size, false});
      return {};
    }
    items.push_back({name, 0, true});
    return collect_iso_entries(image, *record.folder, name, items);
  });
}

namespace {

// The records of one multi-extent file met so far, and how many of their positions
// were selected.
struct PendingFile {
  std::string name;
  std::vector<iso9660::Extent> extents;
  std::uint64_t selected = 0;
};

// Writes a multi-extent file once, its extents joined, when any of its positions was
// selected; `current` counts each selected position, the other counts the file once.
std::expected<void, std::string> finish_pending(const iso9660::Image& image, std::optional<PendingFile>& pending,
                                                IsoExtraction& state, const host::AppRef& app) {
  if (!pending) return {};
  PendingFile file = std::move(*pending);
  pending.reset();
  if (file.selected == 0) return {};
  state.tally.current += file.selected;
  if (auto done = extract_file(image, std::move(file.extents), file.name, state); !done) return done;
  state.tally.offer(app, file.name);
  return {};
}

}  // namespace

std::expected<void, std::string> extract_iso_entries(const iso9660::Image& image, const iso9660::Folder& folder,
                                                     const std::string& prefix, IsoExtraction& state,
                                                     const host::AppRef& app) {
  std::optional<PendingFile> pending;
  auto walked = for_each_record(image, folder, [&](const iso9660::Record& record) -> std::expected<void, std::string> {
    const std::string name = entry_name(prefix, record.name);
    // A flagged record is continued by the next record of the same name; anything else
    // ends the file with the extents it has.
    if (pending && (record.is_dir || name != pending->name))
      if (auto done = finish_pending(image, pending, state, app); !done) return done;
    const std::uint64_t position = state.nextPosition++;
    const bool selected = state.selected.contains(position);

    if (!record.is_dir && (pending || record.more_extents)) {
      if (!pending) pending = PendingFile{name, {}, 0};
      if (pending->extents.size() == kMaxExtentsPerFile)
        return std::unexpected(iso_entry_read_error(
            qlb::format("Parse error: '{}' is stored in more than {} records", name, kMaxExtentsPerFile)));
      pending->extents.push_back(record.extent);
      if (selected) ++pending->selected;
      if (!record.more_extents) return finish_pending(image, pending, state, app);
      return {};
    }

    if (record.is_dir) {
      if (selected) {
        ++state.tally.current;
        // An existing folder is simply kept: overwriting plays no part for folders.
        if (auto relative = safe_relative_path(name); !relative) {
          ++state.tally.skipped;
        } else if (auto made = state.destination->make_folder(*relative); !made) {
          return std::unexpected(made.error());
        } else if (!*made) {
          ++state.tally.skipped;  // its way leads through a link
        }
        state.tally.offer(app, name);
      }
      // What is inside is numbered whether or not the folder itself was selected.
      return extract_iso_entries(image, *record.folder, name, state, app);
    }
    if (!selected) return {};
    ++state.tally.current;
    if (auto done = extract_file(image, {record.extent}, name, state); !done) return done;
    state.tally.offer(app, name);
    return {};
  });
  if (!walked) return walked;
  // The folder ended while a file still expected more records: it gets what it has.
  return finish_pending(image, pending, state, app);
}

}  // namespace qlb::engine
