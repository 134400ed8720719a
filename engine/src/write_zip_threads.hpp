// `write_zip` with the number of compressing threads given; `write_zip` uses every core.
// The archive is the same whatever the number, which the tests check against one thread.
#pragma once

#include <cstddef>

#include "quillbark/engine/archive.hpp"

namespace qlb::engine {

std::expected<CreateResult, std::string> write_zip_on_threads(host::AppRef app, std::vector<std::string> sources,
                                                              std::string output, std::int32_t level,
                                                              std::optional<std::string> password,
                                                              std::size_t threads);

}  // namespace qlb::engine
