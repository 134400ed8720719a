// A compressed file decoded by our own code and handed to libarchive as the
// archive's bytes, where libarchive's own filter would check too little (gzip's
// CRC-32) or allow too much (xz's memory). A source can keep what it hands on for a
// second pass (kept_stream.hpp), and a replay of that is a source of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

struct archive;

namespace qlb::multiformat {

class KeptStream;

class DecodedSource {
 public:
  virtual ~DecodedSource() = default;
  // Attaches this source to a new archive handle as its reader.
  int open_archive(archive* a);
  // The text of the failure that ended the data, if one did.
  const std::optional<std::string>& error() const { return error_; }
  // Whether that text beats the archive handle's: ours does, while a source that
  // passes on libarchive's own filter leaves the handle's last word, as it would be
  // with the filter under the handle.
  virtual bool own_message_first() const { return true; }

  // Every block handed to libarchive from now on is also kept in `kept`.
  void keep_in(std::shared_ptr<KeptStream> kept);
  // After libarchive has read its last header: decodes on to the stream's end (at most
  // `tail_limit` bytes more, the padding after the last header) so that the kept bytes
  // hold the end a replay may meet; the kept stream, or null when it is not whole.
  std::shared_ptr<KeptStream> finish_keeping(std::size_t tail_limit);

 protected:
  // The next block of decoded bytes (its length), 0 at the end, or ARCHIVE_FATAL after fail().
  virtual long decode(const void** buffer) = 0;
  long fail(std::string message);

  std::optional<std::string> error_;

 private:
  static long read_callback(archive* a, void* self, const void** buffer);
  long decode_and_keep(const void** buffer);

  archive* archive_ = nullptr;
  std::shared_ptr<KeptStream> kept_;
};

}  // namespace qlb::multiformat
