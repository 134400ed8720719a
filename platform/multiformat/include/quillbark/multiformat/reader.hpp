// The multi-format reader: the format is chosen from the file name alone
// (kind.hpp), then the file goes to that format's reader. Every format reader has
// the same small face below and sits in one table row, so a new format is a new
// reader and one row.
//
// Reading is sequential: next_entry() gives headers in archive order; the data of
// the current entry can be skipped or extracted once. Asking for the next header
// without either passes over the data by itself.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qlb::multiformat {

// Decoded bytes a first pass over an archive kept for the second (keep_for_second_pass).
class KeptStream;

// Links are symbolic and hard links; Device covers character and block devices
// and FIFOs; Other is whatever else a format can hold (sockets, ...).
enum class EntryKind { File, Folder, Link, Device, Other };

struct EntryHeader {
  std::string name;              // UTF-8, as stored ('/' or '\' separated)
  std::uint64_t size = 0;        // recorded uncompressed size; 0 when the format records none
  bool size_known = false;
  std::uint64_t compressed = 0;  // stored size where the format tells it, else 0
  EntryKind kind = EntryKind::File;
  bool encrypted = false;
};

// FAT12 floppies come in a PC and an Atari ST flavour that the boot sector does
// not always tell apart; the ".st" extension settles it when left automatic.
enum class DiskImageFlavour { Automatic, AtariSt };

struct ReaderOptions {
  std::optional<std::string> password;        // only a non-empty one is used
  std::optional<std::uint64_t> memory_limit;  // bytes our own decoders may hold
  std::optional<std::uint64_t> entry_size_limit;  // bytes one entry may expand to
  // Data that ends before (or runs past) the size its header records is an error.
  // Some formats otherwise end quietly, e.g. a volume set given by its first part.
  bool verify_sizes = true;
  DiskImageFlavour flavour = DiskImageFlavour::Automatic;
  // The caller walks every header first and then opens the archive again for the data,
  // handing over what kept_stream() gave: a reader whose archive is one compressed
  // stream keeps what it decodes on the walk, so the second pass does not decode it again.
  bool keep_for_second_pass = false;
};

// Where extracted bytes go. A failed write ends the extraction with its text.
class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  virtual std::expected<void, std::string> write(std::span<const char> bytes) = 0;
};

class FormatReader {
 public:
  virtual ~FormatReader() = default;
  // The next header, or none at the end of the archive.
  virtual std::expected<std::optional<EntryHeader>, std::string> next_entry() = 0;
  virtual std::expected<void, std::string> skip_entry() = 0;
  // Writes the current entry's data and gives the number of bytes written.
  virtual std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) = 0;
  // Once next_entry() has given the end: what was kept for the second pass, or null when
  // there is nothing to keep (the data can be skipped without decoding) or keeping was given up.
  virtual std::shared_ptr<KeptStream> kept_stream() { return nullptr; }
};

// Refuses a name without a kind with "Unsupported archive format: {path}" before
// the file is touched; otherwise opens it with the kind's reader, which reads as
// far as the first header (so a damaged or encrypted header fails here). `kept` is
// what a first pass over the same path kept; it is replayed once, and only when the
// file is the one it came from, unchanged.
std::expected<std::unique_ptr<FormatReader>, std::string> open_multi_format(std::string_view path,
                                                                            const ReaderOptions& options,
                                                                            std::shared_ptr<KeptStream> kept = nullptr);

}  // namespace qlb::multiformat
