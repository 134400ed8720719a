#include "branches.hpp"
#include "iso_entries.hpp"

namespace qlb::engine {

std::expected<ExtractResult, std::string> extract_iso(ExtractionRequest& req) {
  auto image = open_iso_image(req.path);
  if (!image) return std::unexpected(image.error());
  std::vector<IsoItem> items;
  if (auto walked = collect_iso_entries(*image, image->root(), "", items); !walked)
    return std::unexpected(walked.error());

  // Positions past the list are dropped; order and repeats stay for the totals.
  const std::vector<std::uint64_t> selection = select_positions(req.indices, items.size());

  IsoExtraction state;
  state.overwrite = req.overwrite;
  state.selected.insert(selection.begin(), selection.end());
  state.tally.total = selection.size();
  for (std::uint64_t pos : selection)
    if (!items[pos].isDir) state.tally.bytesTotal = saturating_add(state.tally.bytesTotal, items[pos].size);

  auto destination = Destination::prepare(req.output_dir, req.path);
  if (!destination) return std::unexpected(destination.error());
  state.destination = &*destination;
  state.tally.throttle = ProgressThrottle();
  // An empty selection still walks the tree; it finds nothing to do.
  if (auto walked = extract_iso_entries(*image, image->root(), "", state, req.app); !walked)
    return std::unexpected(walked.error());
  return state.tally.result();
}

}  // namespace qlb::engine
