// One large unencrypted Deflate entry inflated on several threads. Streams cut into pieces
// that each end on a sync point (an empty stored block, 00 00 FF FF), as our own writer makes
// them, can be decoded from every sync point on without the bytes before it: each stretch of
// compressed data is decoded ahead on a worker, with markers for the bytes before its start
// (codecs::MarkedInflater), and taken in order, each only when the one before it ended exactly
// where it begins. Anything else (no sync points, as in other archivers' streams, a false one,
// damaged data, a size or CRC-32 that does not match) goes on through the ZIP reader's own zlib
// inflate from the last point reached, primed with the 32 KiB before it, so the file, the
// bytes left after a failure and the failure's text are the ones a reading from the start gives.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "extraction_frame.hpp"
#include "quillbark/zip/zip.hpp"

namespace qlb::engine {

// Whether an entry goes through copy_in_chunks: Deflate, unencrypted, beyond the whole-entry limit.
bool inflates_in_chunks(const zip::EntryRecord& record);

// Copies the entry into `file` as copy_into_target(reader, file, name, buffer) would, with
// `threads` decoding threads. `reader` is the entry's reader just opened, still unread.
std::expected<void, std::string> copy_in_chunks(zip::Archive& archive, std::size_t index,
                                                const zip::EntryRecord& record, zip::EntryReader& reader,
                                                TargetFile& file, std::string_view name,
                                                std::vector<std::byte>& buffer, std::size_t threads);

// Bytes taken from chunks decoded on the workers, over the whole process (for tests, which
// check that the threads did the work rather than the fallback).
std::uint64_t bytes_taken_from_chunks();

}  // namespace qlb::engine
