// The decoding pipeline of one entry: raw bytes through a large buffer, decryption in
// place, the method's decoder, then the checks at the end (sizes, CRC-32, AES code).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "archive_layout.hpp"
#include "quillbark/codecs/stream_decoder.hpp"

namespace qlb::zip::detail {

// The pipeline reads compressed data in pieces of this size, from the data's start on.
inline constexpr std::size_t kEntryReadBuffer = 64 * 1024;

// `entry.data_offset` must be known (the local header was read).
std::expected<std::unique_ptr<EntryReader>, std::string> make_entry_reader(Input& input, const StoredEntry& entry,
                                                                          std::optional<std::string_view> password);

// An unencrypted Deflate entry's reader taking over `at_offset` bytes into its compressed data,
// with `decoder` primed for that point; `from` bytes were decoded before its first output, whose
// CRC-32 is `crc`.
std::expected<std::unique_ptr<EntryReader>, std::string> make_resumed_entry_reader(
    Input& input, const StoredEntry& entry, std::uint64_t at_offset, std::uint64_t from, std::uint32_t crc,
    std::unique_ptr<codecs::StreamDecoder> decoder);

// The decoded count at which a caller reading `read_size` bytes at a time hands over to the
// reader taking over at `at` (see deflate_takeover.cpp); one of `earlier` lies at or before
// the last kEntryReadBuffer step before `at`.
std::expected<std::uint64_t, std::string> deflate_handover(Input& input, const StoredEntry& entry,
                                                           std::span<const DeflatePoint> earlier, const DeflatePoint& at,
                                                           std::size_t read_size);

}  // namespace qlb::zip::detail
