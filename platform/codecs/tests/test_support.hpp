// Helpers for the codec tests: pulling raw entry data out of ZIP archives made by
// real archivers, driving a decoder in pieces, making test data and temporary folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quillbark/codecs/stream_decoder.hpp"
#include "quillbark/testing/support.hpp"

namespace qlb::codecs::tests {

using Bytes = std::vector<std::uint8_t>;

struct RawEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t uncompressed_size = 0;
  Bytes data;  // the compressed bytes exactly as stored
};

// Walks the central directory (no ZIP64, no encryption needed here) and fetches each
// entry's data through its local header.
std::vector<RawEntry> read_zip_entries(const std::filesystem::path& zip);

// Feeds `data` in pieces of `in_piece` bytes and drains into pieces of `out_piece`
// bytes until the decoder says it is finished or fails. Fails also when the decoder
// stops making progress, or writes more than `out_limit` bytes.
std::expected<Bytes, std::string> decode_in_pieces(StreamDecoder& decoder, std::span<const std::uint8_t> data,
                                                   std::size_t in_piece, std::size_t out_piece,
                                                   std::size_t out_limit);

std::uint32_t crc32_of(std::span<const std::uint8_t> data);
Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// Text-like data with repeats from 33 to 64 KiB back and long runs, so that a
// 32 KiB-window inflater cannot decode its Deflate64 form.
Bytes far_match_data(std::size_t size, std::uint32_t seed);

// 3 MiB of far_match_data(`text_seed`), then binary records up to 4 MiB (bytes on
// both sides of 0x40, which the PPMd models track separately), drawn with `record_seed`.
Bytes ppmd_test_data(std::uint32_t text_seed, std::uint32_t record_seed);

// A fresh folder under the system temp folder, removed when the object goes.
using TempDir = test_support::TempDir;

// Runs a shell command; returns its exit status.
int run_command(const std::string& command);

std::filesystem::path fixtures_dir();

}  // namespace qlb::codecs::tests
