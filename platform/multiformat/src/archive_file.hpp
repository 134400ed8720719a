// An archive file opened for the readers of our own: its length, reads at an
// offset, and packed bytes of one member as a ByteSource that never runs past the
// member's end. A folder or a file that cannot be opened fails with the system's
// text, as every reader reports it; a file that is not there at all can be told
// apart, for the volumes a set may or may not have.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::multiformat {

class ArchiveFile {
 public:
  static std::expected<ArchiveFile, std::string> open(std::string_view path);
  // As open, but none when nothing is at `path`.
  static std::expected<std::optional<ArchiveFile>, std::string> open_if_present(std::string_view path);
  ArchiveFile(ArchiveFile&&) noexcept;
  ArchiveFile& operator=(ArchiveFile&&) noexcept;
  ~ArchiveFile();

  std::uint64_t length() const { return length_; }
  // Reads up to into.size() bytes at `offset`; fewer only at the end of the file.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<unsigned char> into) const;
  // Exactly into.size() bytes, or none.
  std::expected<bool, std::string> read_exact(std::uint64_t offset, std::span<unsigned char> into) const;
  // The bytes from `offset` for `length` bytes (cut at the end of the file), pulled in pieces.
  codecs::ByteSource range(std::uint64_t offset, std::uint64_t length) const;

 private:
  ArchiveFile(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  int fd_ = -1;
  std::uint64_t length_ = 0;
};

}  // namespace qlb::multiformat
