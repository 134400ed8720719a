// A compressed TAR whose filter is libarchive's own (bzip2, Zstandard, compress),
// decoded through a second libarchive handle of the raw format and handed to the
// TAR handle block by block, so that the blocks pass through our hands and can be
// kept for a second pass (kept_stream.hpp). The raw format passes on each block as
// the filter made it, so the TAR reader meets the same bytes, in the same pieces
// and with the same failure texts, as with the filter under it directly.
#pragma once

#include <memory>

#include "decoded_source.hpp"

struct archive;

namespace qlb::multiformat {

class FilterSource final : public DecodedSource {
 public:
  FilterSource();
  ~FilterSource() override;
  FilterSource(const FilterSource&) = delete;
  FilterSource& operator=(const FilterSource&) = delete;

  // The handle the filter is set up and the file opened on; null when out of memory.
  archive* filtered() const { return raw_; }
  // After the file is open on filtered(): moves to the raw format's one entry.
  // ARCHIVE_OK, or the handle's failure code.
  int start();
  bool own_message_first() const override { return false; }

 protected:
  long decode(const void** buffer) override;

 private:
  archive* raw_;
  bool ended_ = false;
};

}  // namespace qlb::multiformat
