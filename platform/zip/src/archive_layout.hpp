// The reader's view of an archive's records: where the central directory lies and what
// each of its headers holds beyond the public EntryRecord.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillbark/zip/zip.hpp"

namespace qlb::zip::detail {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kAesExtraId = 0x9901;
inline constexpr std::uint16_t kAesMethod = 99;

struct CentralDirectoryPlace {
  std::uint64_t offset = 0;         // where the first central header starts in the file
  std::uint64_t size = 0;
  std::uint64_t entries = 0;        // as the end record declares it
  std::uint64_t shift = 0;          // bytes in front of the archive (self-extractors); added to every offset
};

// Finds the end of central directory record (and the ZIP64 records it points to).
std::expected<CentralDirectoryPlace, std::string> locate_central_directory(Input& input);

struct AesField {
  std::uint16_t vendor_version = 0;  // 1: AE-1, 2: AE-2
  std::uint8_t strength = 0;         // 1, 2, 3: 128, 192, 256 bits
  std::uint16_t method = 0;          // the real compression method
};

struct StoredEntry {
  EntryRecord record;                // local_header_offset already includes the shift
  std::optional<AesField> aes;
  std::optional<std::uint64_t> data_offset;  // known once the local header was read
};

// One central header as parsed: its record without the name, and the name still in the
// directory's bytes (valid while the visitor runs).
struct CentralHeader {
  StoredEntry entry;
  std::string_view raw_name;
};

// Parses every central header in order and hands each to `visit`; returns their count. Fails on
// a damaged header or a count that does not match the end record.
std::expected<std::size_t, std::string> walk_central_directory(Input& input, const CentralDirectoryPlace& place,
                                                               const std::function<void(CentralHeader&)>& visit);

std::expected<std::vector<StoredEntry>, std::string> read_central_directory(Input& input,
                                                                           const CentralDirectoryPlace& place);

// The bytes an entry's local header and data take at least: the fixed part, the name the
// central directory gives and the compressed data (its extra field and any data descriptor
// only make it longer).
struct StoredSpan {
  std::uint64_t begin;
  std::uint64_t end;
};
StoredSpan stored_span(std::uint64_t local_header_offset, std::size_t name_size, std::uint64_t compressed_size);

// Fails with "overlapped components" when two entries' local headers and data share bytes.
std::expected<void, std::string> refuse_overlapping_spans(std::vector<StoredSpan> spans);
std::expected<void, std::string> refuse_overlapping_entries(const std::vector<StoredEntry>& entries);

// Checks the fixed part of the local header found at `at` and returns where the entry's data starts.
std::expected<std::uint64_t, std::string> data_offset_after(std::span<const std::byte, kLocalHeaderSize> header,
                                                            std::uint64_t at, std::uint64_t compressed_size,
                                                            std::uint64_t file_size);

// Reads exactly out.size() bytes or fails ("unexpected end of file" when the input is shorter).
std::expected<void, std::string> read_exact(Input& input, std::uint64_t offset, std::span<std::byte> out);

std::string invalid_archive(std::string_view detail);

}  // namespace qlb::zip::detail
