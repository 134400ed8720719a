#include "positional_extraction.hpp"

#include "destination.hpp"

#include "quillbark/engine/formats.hpp"

namespace qlb::engine {

std::expected<ExtractResult, std::string> extract_by_position(ExtractionRequest& req,
                                                              std::span<const PositionalEntry> entries,
                                                              const WriteEntryAt& write_entry) {
  // Positions past the last entry are dropped; order and repeats stay.
  const std::vector<std::uint64_t> selection = select_positions(req.indices, entries.size());

  ExtractionTally tally;
  tally.total = selection.size();
  for (std::uint64_t pos : selection)
    if (!entries[pos].is_dir) tally.bytesTotal = saturating_add(tally.bytesTotal, entries[pos].size);

  auto destination = Destination::prepare(req.output_dir, req.path);
  if (!destination) return std::unexpected(destination.error());
  tally.throttle = ProgressThrottle();
  if (selection.empty()) return tally.result();

  for (std::uint64_t pos : selection) {
    ++tally.current;
    const PositionalEntry& entry = entries[pos];
    auto relative = safe_relative_path(entry.name);
    if (!relative) {
      // Unlike ZIP entries, a refused name still reports progress.
      tally.offer(req.app, entry.name);
      ++tally.skipped;
      continue;
    }
    if (entry.is_dir) {
      auto made = destination->make_folder(*relative);
      if (!made) return std::unexpected(made.error());
      if (!*made) ++tally.skipped;  // its way leads through a link
    } else if (!may_write(destination->look(*relative), req.overwrite)) {
      ++tally.skipped;
    } else {
      // The reader creates the file by its path: its folders are made here first, beneath
      // the destination, so that the reader finds real folders all the way.
      auto made = destination->make_parent(*relative);
      if (!made) return std::unexpected(made.error());
      if (!*made) {
        ++tally.skipped;
      } else {
        auto done = write_entry(static_cast<std::size_t>(pos), destination->base());
        if (!done) return std::unexpected(done.error());
        ++tally.extracted;
        tally.add_bytes(entry.size);
      }
    }
    tally.offer(req.app, entry.name);
  }
  return tally.result();
}

}  // namespace qlb::engine
