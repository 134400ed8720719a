#include "format_table.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_multi_format(std::string_view path,
                                                                            const ReaderOptions& options,
                                                                            std::shared_ptr<KeptStream> kept) {
  auto kind = multi_format_kind(path);
  if (!kind) return std::unexpected(qlb::format("Unsupported archive format: {}", path));
  return reader_for(*kind)(OpenRequest{path, options, *kind, std::move(kept)});
}

}  // namespace qlb::multiformat
