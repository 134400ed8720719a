// A folder's decoded data as one source: its coders wired by the bind pairs,
// packed streams read from the file at the offsets the pack list gives.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "coder_methods.hpp"

namespace qlb::multiformat::sevenzip {

struct PackedStream {
  std::uint64_t offset = 0;  // in the file
  std::uint64_t size = 0;
};

// Where each packed stream lies; fails when one runs past the end of the file.
Result<std::vector<PackedStream>> locate_packed_streams(const StreamsInfo& streams, std::uint64_t file_size);

Result<std::unique_ptr<ByteSource>> open_folder(const ArchiveFile& file, const Folder& folder, const std::vector<PackedStream>& packed,
                                                CoderEnvironment& env);

}  // namespace qlb::multiformat::sevenzip
