// The one place where a 7z method id becomes a decoder, and the names the
// failure texts give methods.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aes_coder.hpp"
#include "archive_database.hpp"
#include "byte_source.hpp"

namespace qlb::multiformat::sevenzip {

struct CoderInput {
  std::unique_ptr<ByteSource> source;
  std::uint64_t size = 0;
};

// What the coders of one folder share: the password's keys, and the memory still
// free for their dictionaries and models (all of a folder's coders live at once).
struct CoderEnvironment {
  AesKeyCache& keys;
  std::uint64_t memory_limit;
};

std::string method_name(std::uint64_t method);

// The decoder of `coder` over its inputs, giving `size` bytes. A method we do not
// have fails with a text that names it.
Result<std::unique_ptr<ByteSource>> make_coder(const Coder& coder, std::vector<CoderInput> inputs, std::uint64_t size,
                                               CoderEnvironment& env);

}  // namespace qlb::multiformat::sevenzip
