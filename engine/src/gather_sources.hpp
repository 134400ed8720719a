// The sources of a new ZIP archive gathered into its entries before the output is created: one
// entry per regular file, each with its length and identity, named uniquely and sorted by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qlb::engine {

struct SourceEntry {
  std::string source;  // as text: a path object keeps each of its components apart, per entry
  std::string name;
  std::uint64_t size = 0;
  dev_t device = 0;  // the file's identity, to know the output again if it was gathered
  ino_t inode = 0;
};

// The entries of `sources` (files and folders, in the page's order), or the first failure in
// gathering order. The lengths are read on up to `threads` threads.
std::expected<std::vector<SourceEntry>, std::string> gather(const std::vector<std::string>& sources,
                                                            std::size_t threads);

// A path as the user's texts show it: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::string& path);

}  // namespace qlb::engine
