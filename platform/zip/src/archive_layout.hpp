// The reader's view of an archive's records: where the central directory lies and what
// each of its headers holds beyond the public EntryRecord.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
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

std::expected<std::vector<StoredEntry>, std::string> read_central_directory(Input& input,
                                                                           const CentralDirectoryPlace& place);

// Fails with "overlapped components" when two entries' local headers and data share bytes.
std::expected<void, std::string> refuse_overlapping_entries(const std::vector<StoredEntry>& entries);

// Reads exactly out.size() bytes or fails ("unexpected end of file" when the input is shorter).
std::expected<void, std::string> read_exact(Input& input, std::uint64_t offset, std::span<std::byte> out);

std::string invalid_archive(std::string_view detail);

}  // namespace qlb::zip::detail
