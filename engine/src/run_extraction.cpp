#include "archive_path.hpp"
#include "branches.hpp"
#include "error_texts.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/engine/formats.hpp"

namespace qlb::engine {

std::expected<ExtractResult, std::string> run_extraction(host::AppRef app, std::string path, std::string output_dir,
                                                         std::vector<std::uint64_t> indices, bool overwrite,
                                                         std::optional<std::string> password) {
  if (auto refused = refuse_archive_path(path)) return std::unexpected(*refused);
  ExtractionRequest request{std::move(app), std::move(path), std::move(output_dir), std::move(indices), overwrite,
                            std::move(password)};
  if (is_zip_family(request.path)) return extract_zip(request);
  const std::string ext = lowercase_extension(request.path);
  if (ext == "alz") return extract_alz(request);
  if (ext == "egg") return extract_egg(request);
  if (ext == "iso") return extract_iso(request);
  if (auto kind = single_stream_kind(request.path)) return extract_single_stream(request, *kind);
  return extract_multiformat(request);
}

}  // namespace qlb::engine
