// Our ISO 9660 image reader: the primary volume descriptor's tree and nothing else.
//
// Supplementary trees (Joliet) and system-use extensions (Rock Ridge) are not read,
// so names are the primary tree's identifiers. The logical block size must be 2048.
// Records come one at a time in their order in the image; every read goes through
// ImageSource::read_at with a bounded buffer, so an extent that runs past the end of
// the image is a short read and an error, never a read out of bounds.
//
// Failures are the reader's own texts, which the engine appends to its sentences:
//   "IO error: {}"                                   the system's error text
//   "UTF8 error: {}"                                 an identifier that is not UTF-8
//   "Invalid ISO9660: {}"                            "Block size not 2048", "No primary volume descriptor"
//   "Int parse error: {}"                            a version suffix that is not a number from 0 to 65535
//   "Reading '{}' bytes block returned '{}' bytes"   the image ended inside a block that was asked for
//   "Parse error: {}"                                a malformed record, or a folder tree that loops or
//                                                    nests deeper than kMaxFolderDepth
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace qlb::iso9660 {

inline constexpr std::size_t kBlockSize = 2048;
// Folders below the root that one walk follows; deeper trees end the walk with a "Parse error".
// Real images stay far below it (ISO 9660 itself allows 8); it bounds the callers' recursion.
inline constexpr unsigned kMaxFolderDepth = 128;

// Random-access bytes of an image. Reads past the end return fewer bytes (0 at or past the end).
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::byte> out) = 0;
};

// The image file, opened for reading (shared for reading, writing and deleting with others)
// and read through an 8,192-byte buffer; reads of a whole buffer or more go straight to the file.
// Read failures are "IO error: {}"; the open failure is the system's error for the caller to word.
std::expected<std::unique_ptr<ImageSource>, std::error_code> open_image_file(const std::filesystem::path& path);

struct Extent {
  std::uint64_t first_block = 0;  // first logical block of the data (after any extended attribute record)
  std::uint32_t length = 0;       // data length in bytes
};

// A folder of one walk. A walk starts at Image::root() and remembers every folder it has
// reached, so a record that leads back to a folder already read ends it instead of looping.
class Folder {
 public:
  unsigned depth() const { return depth_; }

 private:
  friend class Image;
  friend class FolderReader;
  struct Walk;
  Extent extent_;
  unsigned depth_ = 0;
  std::shared_ptr<Walk> walk_;
};

// One directory record.
struct Record {
  // "." and ".." for the folder itself and its parent; a folder's identifier; a file's
  // identifier without its version suffix (from the last ';' on) and without one trailing '.'.
  std::string name;
  bool is_dir = false;
  std::uint32_t size = 0;         // the 32-bit data length as recorded
  Extent extent;
  // A file larger than one extent can hold is stored as several records of the same
  // name, each but the last flagged; their extents joined in order are its data.
  bool more_extents = false;
  std::optional<Folder> folder;   // set for folder records other than "." and ".."
};

class Image;

// Yields a folder's records in image order. Borrows the image, which must outlive it.
class FolderReader {
 public:
  // The next record, or none at the end of the folder.
  std::expected<std::optional<Record>, std::string> next();

 private:
  friend class Image;
  FolderReader(ImageSource& source, Folder folder);
  std::expected<void, std::string> load_block(std::uint64_t index);

  ImageSource* source_;
  Folder folder_;
  std::uint64_t position_ = 0;          // byte offset inside the folder's data
  std::uint64_t loaded_block_ = UINT64_MAX;
  std::vector<std::byte> block_;        // on the heap: readers live in the frames of recursive walks
};

// A file's data: each extent from its first logical block up to its data length, in
// order. Borrows the image.
class FileReader {
 public:
  // Up to out.size() bytes; 0 once the last extent's data length is reached.
  std::expected<std::size_t, std::string> read(std::span<std::byte> out);

 private:
  friend class Image;
  FileReader(ImageSource& source, std::vector<Extent> extents) : source_(&source), extents_(std::move(extents)) {}
  ImageSource* source_;
  std::vector<Extent> extents_;
  std::size_t current_ = 0;  // the extent being read
  std::uint32_t done_ = 0;   // bytes of it already read
};

class Image {
 public:
  // Reads the volume descriptors from block 16 on and keeps the first primary one's root.
  static std::expected<Image, std::string> open(std::unique_ptr<ImageSource> source);

  // The root folder, starting a new walk.
  Folder root() const;
  FolderReader read_folder(const Folder& folder) const;
  FileReader read_file(const Record& file) const;
  // The data of a file stored as several records, their extents in record order.
  FileReader read_file(std::vector<Extent> extents) const;

 private:
  Image(std::unique_ptr<ImageSource> source, Extent root) : source_(std::move(source)), root_(root) {}
  std::unique_ptr<ImageSource> source_;
  Extent root_;
};

}  // namespace qlb::iso9660
