// `extract_zip` with the number of decoding threads given; `extract_zip` uses every core.
// The files, texts and progress offers are the same whatever the number, which the tests
// check against one thread.
#pragma once

#include <cstddef>
#include <vector>

#include "extraction_frame.hpp"

namespace qlb::engine {

// `offers`, when given, receives every progress offer before the throttle judges it.
std::expected<ExtractResult, std::string> extract_zip_on_threads(ExtractionRequest& request, std::size_t threads,
                                                                 std::vector<ProgressEvent>* offers = nullptr);

}  // namespace qlb::engine
