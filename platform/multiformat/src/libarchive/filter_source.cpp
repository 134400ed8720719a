#include "filter_source.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace qlb::multiformat {

FilterSource::FilterSource() : raw_(archive_read_new()) {
  if (!raw_) return;
  archive_read_support_format_raw(raw_);
  // The raw format refuses a stream that decodes to nothing; it is then no bytes at all.
  archive_read_support_format_empty(raw_);
}

FilterSource::~FilterSource() {
  if (raw_) archive_read_free(raw_);
}

int FilterSource::start() {
  archive_entry* entry = nullptr;
  const int r = archive_read_next_header(raw_, &entry);
  if (r == ARCHIVE_EOF) {
    ended_ = true;
    return ARCHIVE_OK;
  }
  return r == ARCHIVE_WARN ? ARCHIVE_OK : r;
}

long FilterSource::decode(const void** buffer) {
  if (error_) return fail(*error_);
  if (ended_) return 0;
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  const int r = archive_read_data_block(raw_, &block, &size, &offset);
  if (r == ARCHIVE_EOF) {
    ended_ = true;
    return 0;
  }
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    const char* message = archive_error_string(raw_);
    return fail(message && *message ? message : "unknown archive error");
  }
  *buffer = block;
  return static_cast<long>(size);
}

}  // namespace qlb::multiformat
