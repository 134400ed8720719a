// What every extraction branch shares: the request, the tally and its progress
// offers, the destination base and how target paths are joined to it, the file
// system steps with their texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quillbark/engine/archive.hpp"
#include "quillbark/engine/progress.hpp"

namespace qlb::engine {

struct ExtractionRequest {
  host::AppRef app;
  std::string path;
  std::string output_dir;
  std::vector<std::uint64_t> indices;
  bool overwrite = false;
  std::optional<std::string> password;
};

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

struct ExtractionTally {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::uint64_t extracted = 0;
  std::uint64_t skipped = 0;
  std::uint64_t bytes = 0;
  std::uint64_t bytesTotal = 0;
  ProgressThrottle throttle;
  std::vector<ProgressEvent>* offers = nullptr;  // for tests: every offer, before the throttle judges it

  void add_bytes(std::uint64_t n) { bytes = saturating_add(bytes, n); }
  void offer(const host::AppRef& app, std::string_view name) {
    if (offers) offers->push_back({"extract", current, total, std::string(name), bytes, bytesTotal});
    throttle.offer(app, "extract", current, total, name, bytes, bytesTotal);
  }
  ExtractResult result() const { return {extracted, skipped, bytes}; }
};

// The positions an extraction works on: every entry when none were asked for, else the
// asked ones that exist, in the order asked and with repeats.
std::vector<std::uint64_t> select_positions(const std::vector<std::uint64_t>& indices, std::size_t count);

// Texts of the frame; system errors are written "{} (os error {})".
std::string file_open_error(const std::error_code& ec);
std::string output_folder_check_error(const std::error_code& ec);
std::string zip_entry_index_error(std::uint64_t position, std::string_view reader_error);
std::string entry_read_error(std::string_view name, std::string_view reader_error);
std::string entry_password_error(std::string_view name, std::string_view reader_error);
std::string create_folder_error(const std::filesystem::path& folder, const std::error_code& ec);
std::string file_create_error(const std::filesystem::path& file, const std::error_code& ec);
std::string entry_extract_error(std::string_view name, std::string_view error);
std::string entry_save_error(std::string_view name, std::string_view error);

// The base followed by a relative path split at '/' and '\'; "." is dropped and ".."
// removes the component before it, but never one of the base's own.
std::filesystem::path join_target(const std::filesystem::path& base, std::string_view relative);

// The path as it appears in texts.
std::string display_path(const std::filesystem::path& p);

// A target file opened for writing (create, truncate) by the Destination, with a write
// buffer; closing is the caller's last step.
class TargetFile {
 public:
  TargetFile(TargetFile&& other) noexcept;
  TargetFile& operator=(TargetFile&&) = delete;
  ~TargetFile();

  // Buffered write: every block of kCopyBufferSize bytes that fills up is written before it
  // returns; the error is the system's text.
  std::expected<void, std::string> write(const void* data, std::size_t size);
  // The same stream of blocks, but full blocks may wait in a larger buffer and go out many in
  // one system call, until `write_blocks` or a later `hold`. A failure is the failure `write`
  // would have met at that block: what the file got before it stays, and only the rest of that
  // block is kept for a last `flush`.
  std::expected<void, std::string> hold(const void* data, std::size_t size);
  // Writes out the full blocks held, leaving the last short one in the buffer.
  std::expected<void, std::string> write_blocks();
  // Writes out what the buffer holds.
  std::expected<void, std::string> flush();
  // A failure of `write_at_hand`: the system's text, and whether block-by-block writing would have
  // met it in the last `flush` (the short piece after the whole blocks) rather than in a block.
  struct AtHandFailure {
    bool in_last_piece = false;
    std::string error;
  };
  // Writes a whole entry's data, all at hand, into the empty buffer's file in as few system calls as
  // the system takes; the failure is the one block-by-block writing and a last `flush` would have met
  // at that byte, with the same bytes in the file and the rest of a failing block kept for a `flush`.
  std::expected<void, AtHandFailure> write_at_hand(std::span<const std::byte> data);
  // The file's length as the system tells it (0 when it cannot); call after flush().
  std::uint64_t size() const;
  void close();
  // Gives the descriptor up to the caller, who closes it; what the buffer holds is dropped.
  int release();

 private:
  friend class Destination;
  explicit TargetFile(int fd);
  // Writes `size` bytes (whole blocks) at once; on a failure the buffer becomes the unwritten rest of its block.
  std::expected<void, std::string> write_whole_blocks(const char* data, std::size_t size);
  int fd_ = -1;
  std::vector<char> buffer_;
};

// The size of the buffers that move entry data (reads from readers, writes to files, and
// reads of the sources packed into a new ZIP): each piece is written out before the next read.
inline constexpr std::size_t kCopyBufferSize = 8192;

// Ends the copy of an entry whose `data` was read whole before (`read_error`: how the reading
// stopped, if it failed): the same file and text as copying it read by read would give.
std::expected<void, std::string> finish_copy(TargetFile& file, std::string_view name, std::span<const std::byte> data,
                                             const std::optional<std::string>& read_error);

// Copies everything a reader gives (`read(span<byte>)` returning the count, 0 at the end)
// into the target through `buffer`; returns the bytes copied. When a read or a write fails,
// what came before stays in the file (best effort), and the text names the entry.
template <typename Reader>
std::expected<std::uint64_t, std::string> copy_into_target(Reader& reader, TargetFile& file, std::string_view name,
                                                           std::vector<std::byte>& buffer) {
  std::uint64_t copied = 0;
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) {
      // Blocks still held would have reached the file before this read: their failure comes first.
      if (auto w = file.write_blocks(); !w) n = std::unexpected(w.error());
      (void)file.flush();
      return std::unexpected(entry_extract_error(name, n.error()));
    }
    if (*n == 0) break;
    if (auto w = file.hold(buffer.data(), *n); !w) {
      (void)file.flush();
      return std::unexpected(entry_extract_error(name, w.error()));
    }
    copied += *n;
  }
  if (auto w = file.write_blocks(); !w) {
    (void)file.flush();
    return std::unexpected(entry_extract_error(name, w.error()));
  }
  if (auto f = file.flush(); !f) return std::unexpected(entry_save_error(name, f.error()));
  return copied;
}

}  // namespace qlb::engine
