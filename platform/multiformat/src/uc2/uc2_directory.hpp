// UC2's two headers and the records of its directory. The directory sits behind
// the file data, packed like a file, and lists folders, files and masters (the
// preset dictionaries files are packed against) until an end record. A folder or
// file names its parent folder by the index the folder record gave; folders come
// before what they hold, so every parent is known when it is named.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qlb::multiformat {

inline constexpr std::size_t kUc2HeadersSize = 29;

struct Uc2Headers {
  std::uint32_t directory_offset = 0;
  std::uint16_t directory_check = 0;
  std::uint16_t version_needed = 0;
};

// How one stream is packed and where it lies.
struct Uc2Stream {
  std::uint32_t packed = 0;  // 0 when the stream only ends itself
  std::uint16_t method = 0;
  std::uint32_t master = 0;
  std::uint32_t volume = 0;
  std::uint64_t offset = 0;
};

struct Uc2Item {
  std::string path;  // '/' between folders
  bool folder = false;
  std::uint32_t size = 0;
  std::uint16_t check = 0;
  Uc2Stream stream;
};

struct Uc2Master {
  std::uint32_t id = 0;
  std::uint16_t length = 0;
  std::uint16_t check = 0;  // 0xDEDE when the packer did not fill it in
  Uc2Stream stream;
};

struct Uc2Directory {
  std::vector<Uc2Item> items;  // folders and files in archive order
  std::vector<Uc2Master> masters;
};

// The headers at the start of `head` (kUc2HeadersSize bytes of a file of `length` bytes).
std::expected<Uc2Headers, std::string> parse_uc2_headers(std::span<const unsigned char> head, std::uint64_t length);
// The COMPRESS record that opens the packed directory.
Uc2Stream parse_uc2_compress(std::span<const unsigned char> record);
// The unpacked directory's records. `budget` bounds the memory they take: folder
// paths repeat in every entry below them, so a deep tree could grow past the directory's own size.
std::expected<Uc2Directory, std::string> parse_uc2_directory(std::span<const unsigned char> bytes, std::uint64_t budget);

}  // namespace qlb::multiformat
