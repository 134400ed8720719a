// The formats libarchive reads for us. Each table row names one container and
// the one compression filter its name promises; nothing else is let in, so a
// file whose name leads here reads as that format or fails.
#pragma once

#include "../format_table.hpp"

namespace qlb::multiformat {

enum class Container { Tar, Cab, Zip, Raw };
enum class Filter { None, Gzip, Bzip2, Xz, Zstd, Compress };

struct LibarchiveFormat {
  Container container;
  Filter filter = Filter::None;
};

std::expected<std::unique_ptr<FormatReader>, std::string> open_with_libarchive(const OpenRequest& request,
                                                                               LibarchiveFormat format);

}  // namespace qlb::multiformat
