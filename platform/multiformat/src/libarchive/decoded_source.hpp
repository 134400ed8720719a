// A compressed file decoded by our own code and handed to libarchive as the
// archive's bytes, where libarchive's own filter would check too little (gzip's
// CRC-32) or allow too much (xz's memory).
#pragma once

#include <optional>
#include <string>

struct archive;

namespace qlb::multiformat {

class DecodedSource {
 public:
  virtual ~DecodedSource() = default;
  // Attaches this source to a new archive handle as its reader.
  virtual int open_archive(archive* a) = 0;
  // The text of the failure that ended the data, if one did.
  virtual const std::optional<std::string>& error() const = 0;
};

}  // namespace qlb::multiformat
