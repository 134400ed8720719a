/*
 * Turns an archive file into its header database. The 32-byte start header is checked for the
 * signature, byte 6, and its own CRC, and it gives the offset, size and CRC of the next header.
 * That header is read and its CRC checked, then parsed in a loop. A plain header ends the loop. An
 * encoded header only describes a folder, which is located, opened and decoded; its output becomes
 * the header for the next pass. A header wrapped more than four times fails.
 */
#include "archive_opening.hpp"

#include <zlib.h>

#include <array>
#include <cstring>

#include "quillbark/common/format.hpp"

namespace qlb::multiformat::sevenzip {
namespace {

constexpr std::array<unsigned char, 6> kSignature = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint64_t kSignatureHeader = 32;
// A header packed inside a packed header inside ... is damage past a few levels.
constexpr int kMaxHeaderWrapping = 4;

Result<void> read_exact(const ArchiveFile& file, std::uint64_t offset, std::span<std::byte> out) {
  auto got = file.read_exact(offset, std::span<unsigned char>(reinterpret_cast<unsigned char*>(out.data()), out.size()));
  if (!got) return std::unexpected(std::move(got.error()));
  // The file read reports false on a short read rather than an error, so a short read is turned
  // into the truncation text here.
  if (!*got) return std::unexpected(std::string("The 7z archive is truncated"));
  return {};
}

std::uint32_t crc_of(std::span<const std::byte> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  std::size_t at = 0;
  while (at < bytes.size()) {
    // zlib's crc32 takes a uInt length, so large buffers are fed in slices of at most 1 GiB,
    // continuing the running CRC each time.
    auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), n);
    at += n;
  }
  return static_cast<std::uint32_t>(crc);
}

// Assembles `bytes` bytes starting at `at`, least significant first: the bytes 0x01, 0x02 give
// 0x0201.
std::uint64_t le(std::span<const std::byte> p, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[at + i]) << (8 * i);
  return v;
}

// Decodes the folder that holds the real header; its data grows as it is decoded
// (never reserved from the recorded size) and stops at the memory limit.
Result<std::vector<std::byte>> decode_header_folder(const ArchiveFile& file, const StreamsInfo& streams,
                                                    const std::vector<PackedStream>& packed, CoderEnvironment& env) {
  // Only the first folder is decoded; any other folders of the encoded header's streams are
  // ignored.
  if (streams.folders.empty()) return std::unexpected(std::string("The 7z header is damaged: its packed header has no folder"));
  const Folder& folder = streams.folders[0];
  const bool encrypted = folder.encrypted();
  if (encrypted && !env.keys.has_password()) return std::unexpected(std::string(kHeaderNeedsPassword));
  // Checked before any decoding, so a damaged size cannot drive allocation; the text shows whole
  // MiB, so 3,500,000 bytes shows as 3.
  if (folder.unpack_size() > env.memory_limit)
    return std::unexpected(qlb::format("The 7z header would take {} MiB, more than the memory limit of {} MiB",
                                       folder.unpack_size() >> 20, env.memory_limit >> 20));
  QLB_7Z_TRY(source, open_folder(file, folder, packed, env));
  std::vector<std::byte> out;
  std::array<std::byte, 64 * 1024> chunk{};
  for (;;) {
    auto got = source->read(chunk);
    // When the folder is encrypted, any decoding failure is reported as a wrong password, since
    // bad keys show up as damaged data.
    if (!got) return std::unexpected(encrypted ? std::string(kWrongPasswordHeader) : got.error());
    if (*got == 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  // The folder's CRC is optional; without one the decoded bytes are taken as they are.
  if (folder.crc && crc_of(out) != *folder.crc)
    return std::unexpected(encrypted ? std::string(kWrongPasswordHeader)
                                     : std::string("The 7z header is damaged: its CRC does not match"));
  return out;
}

}  // namespace

Result<OpenedArchive> read_archive_database(const ArchiveFile& file, CoderEnvironment& env) {
  const std::uint64_t file_size = file.length();
  std::array<std::byte, kSignatureHeader> start{};
  // Also guarantees file_size >= 32, which the bounds check below relies on to subtract without
  // wrapping.
  if (file_size < kSignatureHeader) return std::unexpected(std::string("Not a 7z archive: the file is too short"));
  QLB_7Z_CHECK(read_exact(file, 0, start));
  if (std::memcmp(start.data(), kSignature.data(), kSignature.size()) != 0)
    return std::unexpected(std::string("Not a 7z archive: the signature is missing"));
  if (start[6] != std::byte{0}) return std::unexpected(qlb::format("7z format version {} is not supported", static_cast<int>(start[6])));
  const std::span<const std::byte> head(start);
  // The CRC at bytes 8..11 covers bytes 12..31, which hold the next header's offset (8 bytes),
  // size (8 bytes) and CRC (4 bytes).
  if (crc_of(head.subspan(12, 20)) != static_cast<std::uint32_t>(le(head, 8, 4)))
    return std::unexpected(std::string("The 7z start header is damaged: its CRC does not match"));
  const std::uint64_t offset = le(head, 12, 8), size = le(head, 20, 8);
  const auto crc = static_cast<std::uint32_t>(le(head, 28, 4));

  OpenedArchive opened;
  // A zero-size next header yields a default OpenedArchive with no database entries or packed
  // streams.
  if (size == 0) return opened;  // an archive with nothing in it
  // Written as subtractions so that huge offsets or sizes from a damaged header cannot overflow;
  // the offset counts from the end of the 32-byte start header.
  if (offset > file_size - kSignatureHeader || size > file_size - kSignatureHeader - offset)
    return std::unexpected(std::string("The 7z archive is truncated: its header lies past the end of the file"));
  // The size is checked against the memory limit before the header buffer is allocated from it.
  if (size > env.memory_limit) return std::unexpected(std::string("The 7z header is larger than the memory limit"));
  std::vector<std::byte> header(static_cast<std::size_t>(size));
  QLB_7Z_CHECK(read_exact(file, kSignatureHeader + offset, header));
  if (crc_of(header) != crc) return std::unexpected(std::string("The 7z header is damaged: its CRC does not match"));

  // Levels 0 through kMaxHeaderWrapping give five passes, and each pass reparses `header` from its
  // first byte.
  for (int level = 0; level <= kMaxHeaderWrapping; ++level) {
    HeaderCursor cursor(header);
    QLB_7Z_TRY(id, cursor.byte());
    if (id == kHeader) {
      QLB_7Z_TRY(database, parse_header(cursor, env.memory_limit));
      // Packed stream positions are checked against the real file size before the database is
      // returned.
      QLB_7Z_TRY(packed, locate_packed_streams(database.streams, file_size));
      opened.database = std::move(database);
      opened.packed = std::move(packed);
      return opened;
    }
    if (id != kEncodedHeader) return std::unexpected(std::string("The 7z header is damaged: it starts with an unknown record"));
    QLB_7Z_TRY(streams, parse_streams_info(cursor, env.memory_limit));
    QLB_7Z_TRY(packed, locate_packed_streams(streams, file_size));
    QLB_7Z_TRY(decoded, decode_header_folder(file, streams, packed, env));
    // The decoded bytes replace the header and are parsed on the next pass; they have no separate
    // CRC check apart from the folder's own.
    header = std::move(decoded);
  }
  return std::unexpected(std::string("The 7z header is damaged: it is packed inside itself too often"));
}

}  // namespace qlb::multiformat::sevenzip
