// The table that maps each kind of the name rule to the reader of its format.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "quillbark/multiformat/kind.hpp"
#include "quillbark/multiformat/reader.hpp"

namespace qlb::multiformat {

struct OpenRequest {
  std::string_view path;
  const ReaderOptions& options;
  MultiFormatKind kind;
  std::shared_ptr<KeptStream> kept;  // from a first pass, for readers that keep decoded bytes
};

using OpenReader = std::expected<std::unique_ptr<FormatReader>, std::string> (*)(const OpenRequest&);

OpenReader reader_for(MultiFormatKind kind);

}  // namespace qlb::multiformat
