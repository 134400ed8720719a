// The decoded bytes of an archive that is one compressed stream (a .tar.gz, a
// .tar.xz, a single .gz), kept by the pass that walks its headers so that the pass
// that extracts its data can replay them instead of decoding the file again.
//
// The bytes are kept in the blocks the decoder handed to libarchive, with the way
// the stream ended (its end, or the text of the failure that ended it), so the
// replay gives libarchive exactly the reads the decoder gave. The first bytes stay
// in memory, the rest go to an unnamed temporary file whose replayed part is freed
// as the replay moves on. Keeping is given up, never failed: a full or unwritable
// temporary folder, or a stream that does not end soon after its last header, only
// means the second pass decodes the file again.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qlb::multiformat {

// Which file the bytes came from, so that a replay never stands in for another file
// or for the same file changed in between.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static FileIdentity of(const struct stat& info);
  bool operator==(const FileIdentity& other) const;
};

class KeptStream {
 public:
  struct Limits {
    std::size_t memory_bytes;      // kept in memory before the temporary file is used
    std::uint64_t free_space_kept;  // the temporary folder's file system keeps at least this much free
  };
  static constexpr Limits kDefaultLimits{32u << 20, std::uint64_t{1} << 30};

  KeptStream(FileIdentity source, Limits limits = kDefaultLimits);
  ~KeptStream();
  KeptStream(const KeptStream&) = delete;
  KeptStream& operator=(const KeptStream&) = delete;

  // While the first pass decodes: one block as the decoder handed it on, then the end.
  void append(std::span<const char> block);
  void end(std::optional<std::string> failure);
  bool ended() const { return ended_; }
  // Whether everything up to the stream's end was kept.
  bool whole() const { return ended_ && !given_up_; }
  void give_up();
  bool given_up() const { return given_up_; }
  std::uint64_t kept_bytes() const { return kept_bytes_; }
  const FileIdentity& source() const { return source_; }
  // Whether the source's failure text beats the archive handle's (decoded_source.hpp).
  bool own_message_first() const { return own_message_first_; }
  void set_own_message_first(bool first) { own_message_first_ = first; }

  // The replay, once, in the order kept: the next block; an empty span at the end;
  // or the text of the failure that ended the stream (or of a failed read of the file).
  std::expected<std::span<const char>, std::string> next_block();

 private:
  bool append_to_file(std::span<const char> block);
  bool open_file();

  FileIdentity source_;
  Limits limits_;
  std::vector<std::uint32_t> block_sizes_;
  std::size_t first_file_block_ = SIZE_MAX;  // blocks from here on are in the file
  struct Page {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };
  std::vector<Page> pages_;
  std::size_t page_fill_ = 0;
  std::size_t memory_used_ = 0;
  int fd_ = -1;
  std::uint64_t file_bytes_ = 0;
  std::uint64_t next_space_check_ = 0;
  std::uint64_t kept_bytes_ = 0;
  std::optional<std::string> failure_;
  bool ended_ = false;
  bool given_up_ = false;
  bool own_message_first_ = true;
  // Replay position.
  std::size_t next_block_ = 0;
  std::size_t read_page_ = 0;
  std::size_t read_offset_ = 0;
  std::uint64_t file_offset_ = 0;
  std::uint64_t file_freed_ = 0;
  std::unique_ptr<char[]> file_block_;
  std::size_t file_block_size_ = 0;
};

}  // namespace qlb::multiformat
