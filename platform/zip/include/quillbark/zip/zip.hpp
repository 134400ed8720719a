// Our ZIP reader and writer: the container (end of central directory, ZIP64,
// central and local headers), traditional and WinZip AES encryption, and the
// method dispatch over the codec libraries and platform/codecs.
//
// Errors are the component's own messages in English; the engine puts them behind
// its Korean sentences. Messages about passwords contain the word "password".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quillbark/zip/aes_entry.hpp"

namespace qlb::zip {

// Random-access input (the archive file). Reads past the end return fewer bytes.
class Input {
 public:
  virtual ~Input() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to out.size() bytes at `offset`; 0 only at the end. Interrupted reads are repeated inside.
  virtual std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::byte> out) = 0;
};

// A file opened for reading, shared for reading, writing and deleting with others.
std::expected<std::unique_ptr<Input>, std::error_code> open_file_input(const std::string& path);

// Sequential output that can go back to patch what it wrote (local headers).
class Output {
 public:
  virtual ~Output() = default;
  virtual std::expected<void, std::string> write(std::span<const std::byte> data) = 0;
  virtual std::uint64_t position() const = 0;
  virtual std::expected<void, std::string> seek(std::uint64_t offset) = 0;
  // Writes buffered bytes to the file; the failure text is the system's ("{} (os error {})").
  virtual std::expected<void, std::string> flush() = 0;
  // Cuts the output to `length` bytes (after a flush). The writer calls it only after taking back an
  // entry that grew too large, so that the archive ends with its end records; the default keeps the bytes.
  virtual std::expected<void, std::string> truncate(std::uint64_t length) {
    (void)length;
    return {};
  }
};

// A file created or truncated for writing, buffered (`buffer_size` bytes) with an explicit flush.
std::expected<std::unique_ptr<Output>, std::error_code> create_file_output(const std::string& path,
                                                                           std::size_t buffer_size = 8192);

// What the central directory and the local header say of one entry.
struct EntryRecord {
  std::string raw_name;                 // name bytes as stored in the central directory
  std::uint16_t flags = 0;              // general-purpose flags: bit 0 encrypted, bit 3 descriptor, bit 11 UTF-8
  std::uint16_t method = 0;             // compression method (99 = WinZip AES, real method inside)
  std::uint16_t data_method = 0;        // the method the data is compressed with: for WinZip AES, the one inside
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t dos_time = 0, dos_date = 0;
  std::uint8_t made_by_system = 0;      // upper byte of "version made by": 0 MS-DOS, 3 Unix, ...
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header_offset = 0;

  bool encrypted() const { return (flags & 1) != 0; }
  // Raw name not empty and its last byte is '/' or '\'.
  bool is_dir() const;
  // The Unix mode derived from the made-by system and the external attributes (none when there is none).
  std::optional<std::uint32_t> unix_mode() const;
  // The name as a relative path that stays below the destination, or none:
  // UTF-8 when the bytes are valid UTF-8, else code page 437; refused for NUL, a drive,
  // share or root prefix, a component holding ':' (a stream or drive on Windows), or ".."
  // climbing above the top. Separators come back as '/'.
  std::optional<std::string> enclosed_name() const;
};

// Decoded data of one entry. A CRC-32 mismatch at the end, data running past the
// declared size and a failed AES authentication code are read errors.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // Up to out.size() decoded bytes; 0 at the end of the entry.
  virtual std::expected<std::size_t, std::string> read(std::span<std::byte> out) = 0;
};

// Entries whose compressed and uncompressed sizes are both at most this many bytes are decoded
// in one piece (Deflate through libdeflate, several times zlib's speed); larger ones stream.
inline constexpr std::uint64_t kWholeEntryLimit = 16u << 20;

// A block boundary that a decoding of a Deflate entry reached outside the reader (the engine
// inflates large entries on several threads): `offset` bytes into the entry's compressed data,
// after `produced` decoded bytes, of which `window` holds the last min(produced, 32 KiB).
struct DeflatePoint {
  std::uint64_t offset = 0;
  std::uint64_t produced = 0;
  std::span<const std::byte> window;
};

class Archive {
 public:
  // Reads the end records and the central directory. Fails when the input is not a ZIP archive or is damaged.
  static std::expected<Archive, std::string> open(std::unique_ptr<Input> input);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  std::size_t size() const;  // entry count, central-directory order

  // The entry's record; reads and checks its local header the first time (no decoding, no password).
  // A position past the end fails with a message that says "not found".
  std::expected<EntryRecord, std::string> entry(std::size_t index);

  // The entry's decoded data. With a password, verifies it where the method allows
  // (traditional check byte, AES verification value) and fails with a "password" message when wrong.
  // The reader borrows the archive: use it before the next call on the archive. Once an entry's
  // record has been read, it may be opened and read on another thread while the archive goes on
  // being used, since entries are read with positioned reads (the input must allow that).
  std::expected<std::unique_ptr<EntryReader>, std::string> open_entry(std::size_t index,
                                                                       std::optional<std::string_view> password);

  // For an unencrypted entry whose record was read: up to out.size() of its compressed bytes
  // from `offset` on (fewer only at their end). Safe on several threads at once.
  std::expected<std::size_t, std::string> read_compressed(std::size_t index, std::uint64_t offset,
                                                          std::span<std::byte> out);
  // Taking over an unencrypted Deflate entry at a block boundary `at`, from a caller that reads
  // `read_size` bytes at a time: where the read that open_entry's reader would have been in at
  // `at` began. Everything before it is the caller's to write; the taking-over reader hands out
  // the rest, so that a failure after `at` leaves what it would have left. `earlier` are points
  // reached before `at`, oldest first; the reader's pieces of compressed data are far smaller
  // than a MiB, so the points of the last MiB before `at` and the one before them do.
  std::expected<std::uint64_t, std::string> deflate_handover(std::size_t index,
                                                             std::span<const DeflatePoint> earlier,
                                                             const DeflatePoint& at, std::size_t read_size);
  // The taking-over reader: the same reads, checks and texts as open_entry's reader from the
  // handover point `from` on, the bytes up to `at` coming from at.window; `crc` is the CRC-32 of
  // the first `from` bytes.
  std::expected<std::unique_ptr<EntryReader>, std::string> resume_deflate(std::size_t index, const DeflatePoint& at,
                                                                          std::uint64_t from, std::uint32_t crc);

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Raw name bytes not empty and the last one '/' or '\\': the entry is a folder.
bool names_folder(std::string_view raw_name);

// What a listing shows of one entry, as the central directory holds it. The name bytes are
// valid only during the call that hands them over.
struct ListedEntry {
  std::string_view raw_name;
  std::uint16_t flags = 0;  // general-purpose flags: bit 0 encrypted, bit 11 UTF-8
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
};

// Where a listing stopped: `entry` absent when the archive could not be opened (the text
// Archive::open gives), else the position whose local header failed (the text of Archive::entry).
struct ListingError {
  std::optional<std::size_t> entry;
  std::string message;
};

// Lists an archive with the checks and failures of Archive::open followed by Archive::entry
// for every position in order, without keeping its directory in memory: the directory is read
// twice instead, once to check it whole and once to hand over the entries. `count` is called once
// with the number of entries before the first `each`.
std::expected<void, ListingError> list_entries(std::unique_ptr<Input> input,
                                               const std::function<void(std::size_t)>& count,
                                               const std::function<void(const ListedEntry&)>& each);

enum class Method : std::uint16_t { Stored = 0, Deflate = 8 };

struct WriteOptions {
  Method method = Method::Deflate;
  int level = 6;                              // Deflate level 1..9
  std::int64_t unix_time = 0;                 // modification time, seconds since 1970 UTC; written as a DOS time
  std::uint32_t unix_permissions = 0644;      // external attributes = (0100000 | permissions) << 16
  bool large_file = false;                    // per-entry ZIP64; off: data of 4,294,967,295 bytes or more fails
  std::optional<std::string> aes256_password; // WinZip AES-256, AE-2, random salt
};

// Streaming writer: no data descriptors, each local header completed after its data,
// archive-level ZIP64 records when the archive passes 4 GiB or 65,535 entries.
// Texts: "i/o error: {}", "invalid Zip archive: Duplicate filename: {}",
// "invalid Zip archive: ZipLocalBlock + filename + extra fields must be less than 64KiB when combined",
// "Large file option has not been set".
class Writer {
 public:
  explicit Writer(std::unique_ptr<Output> out);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  // An unfinished archive is completed here: the entry in progress keeps the data it got,
  // then the central directory and end records are written; failures are ignored.
  ~Writer();

  std::expected<void, std::string> start_file(std::string_view name, const WriteOptions& options);
  // The same with the entry's WinZip AES keys derived by the caller, which the entry is encrypted
  // with whatever `options` says of a password. When `keys` already encrypted data, that data is
  // the entry's whole data and goes in with `write_encrypted` alone.
  std::expected<void, std::string> start_file(std::string_view name, const WriteOptions& options, AesEntry keys);
  std::expected<void, std::string> write(std::span<const std::byte> data);
  // The whole data of the Deflate entry just started, compressed by the caller into one raw
  // Deflate stream (see deflate_whole.hpp), with the CRC-32 and length of the original data.
  std::expected<void, std::string> write_deflated(std::span<const std::byte> deflated, std::uint32_t crc,
                                                  std::uint64_t size);
  // The next piece of the Deflate entry just started, compressed apart by the caller (see
  // deflate_pieces.hpp), with the CRC-32 and length of its original data. Pieces go in in order;
  // the writer joins their CRCs and ends the stream when the entry is completed.
  std::expected<void, std::string> write_deflated_piece(std::span<const std::byte> piece, std::uint32_t crc,
                                                        std::uint64_t size);
  // The whole data of the entry just started (compressed as its method says, by the caller), already
  // encrypted with the keys it was started with; `size` is the length of the original data. AE-2
  // entries carry no CRC-32, so none is asked for.
  std::expected<void, std::string> write_encrypted(std::span<const std::byte> ciphertext, std::uint64_t size);
  // Completes the last entry, writes the central directory and end records, hands the output back.
  std::expected<std::unique_ptr<Output>, std::string> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qlb::zip
