// Parses the 7z header database. Counts are checked against the bytes left in
// the header (each item takes at least one byte, or one bit in a vector) and the
// tables against the memory limit before anything is sized from them, so a tiny
// file that declares billions of folders fails at once.
#include <algorithm>

#include "archive_database.hpp"
#include "quillbark/common/charset.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::sevenzip {
namespace {

// Every structural failure goes through here, so all messages share one prefix. The bare
// std::unexpected converts into whichever Result type the caller returns.
std::unexpected<std::string> damaged(std::string_view what) {
  return std::unexpected(qlb::format("The 7z header is damaged: {}", what));
}

template <typename T>
Result<void> fits_memory(std::uint64_t count, std::uint64_t memory_limit) {
  // Dividing the limit instead of multiplying the count keeps the test free of overflow. With a
  // 512 MiB limit and 8-byte entries, at most 67,108,864 entries pass. The message rounds the
  // limit down to whole MiB.
  if (count > memory_limit / sizeof(T))
    return std::unexpected(qlb::format("The 7z header's tables need more than the memory limit of {} MiB",
                                       memory_limit >> 20));
  return {};
}

// Reads one byte and fails unless it is the record id the caller needs at this point; the byte is
// consumed either way.
Result<void> expect(HeaderCursor& c, std::uint8_t id, const char* what) {
  QLB_7Z_TRY(got, c.byte());
  if (got != id) return damaged(qlb::format("{} is missing", what));
  return {};
}

// Reads a defined-bit vector for `count` items, then one 32-bit CRC per set bit, in item order.
// Items whose bit is clear stay empty, so the output has one slot per item.
Result<std::vector<std::optional<std::uint32_t>>> digests(HeaderCursor& c, std::uint64_t count) {
  QLB_7Z_TRY(defined, c.defined_bits(count));
  std::vector<std::optional<std::uint32_t>> out(defined.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!defined[i]) continue;
    QLB_7Z_TRY(crc, c.uint32());
    out[i] = crc;
  }
  return Result<std::vector<std::optional<std::uint32_t>>>(std::move(out));
}

Result<void> parse_pack_info(HeaderCursor& c, StreamsInfo& info, std::uint64_t limit) {
  // The position of the first packed stream comes before the count. The records after it may carry
  // sizes and CRCs in any order until kEnd.
  QLB_7Z_TRY(pos, c.number());
  QLB_7Z_TRY(count, c.count("packed streams", 0));
  QLB_7Z_CHECK(fits_memory<std::uint64_t>(count, limit));
  info.pack_pos = pos;
  // Sizes start at zero, so a list without a kSize record leaves every packed stream at size 0.
  info.pack_sizes.assign(static_cast<std::size_t>(count), 0);
  for (;;) {
    QLB_7Z_TRY(id, c.byte());
    if (id == kEnd) return {};
    if (id == kSize) {
      for (auto& size : info.pack_sizes) {
        QLB_7Z_TRY(n, c.number());
        size = n;
      }
    } else if (id == kCrc) {
      QLB_7Z_CHECK(digests(c, count));  // the folders' and files' CRCs are the ones checked
    } else {
      return damaged("an unknown record in the packed-stream list");
    }
  }
}

Result<void> parse_folder(HeaderCursor& c, Folder& folder) {
  QLB_7Z_TRY(coders, c.count("coders"));
  // A folder needs at least one coder, and the cap of 64 bounds the coder loop and the stream sums
  // before any arithmetic on them.
  if (coders == 0 || coders > 64) return damaged("a folder has no coders or too many");
  std::uint64_t ins = 0, outs = 0;
  for (std::uint64_t i = 0; i < coders; ++i) {
    // In the flag byte, the low four bits give the id length, 0x10 marks explicit stream counts,
    // 0x20 marks a property blob and 0x80 is refused.
    QLB_7Z_TRY(flags, c.byte());
    if (flags & 0x80) return std::unexpected(std::string("This 7z archive uses alternative coder methods, which 7-Zip never writes"));
    Coder coder;
    QLB_7Z_TRY(id, c.take(flags & 0x0F));
    if (id.size() > 8) return damaged("a coder id is longer than 8 bytes");
    // The id bytes are read big-endian into `method`, so bytes 03 01 01 give 0x030101. The 8-byte
    // cap keeps every id inside the 64-bit value.
    for (std::byte b : id) coder.method = (coder.method << 8) | static_cast<std::uint8_t>(b);
    if (flags & 0x10) {
      QLB_7Z_TRY(in, c.number());
      QLB_7Z_TRY(out, c.number());
      // Each count is kept to 1..32, so with at most 64 coders the sums below stay at or under
      // 2048.
      if (in == 0 || in > 32 || out == 0 || out > 32) return damaged("a coder has an impossible number of streams");
      coder.in_streams = static_cast<std::uint32_t>(in);
      coder.out_streams = static_cast<std::uint32_t>(out);
    }
    if (flags & 0x20) {
      QLB_7Z_TRY(size, c.number());
      QLB_7Z_TRY(props, c.take(size));
      coder.properties.assign(props.begin(), props.end());
    }
    folder.coders.push_back(std::move(coder));
  }
  for (const auto& coder : folder.coders) {
    ins += coder.in_streams;
    outs += coder.out_streams;
  }
  // Written with `pairs` counted once: g++ 12.2 -O2 threaded the jumps of `ins < outs - 1`
  // and `i + 1 < outs` into a path that dropped the packed-input list.
  if (outs == 0 || ins + 1 < outs) return damaged("a folder's coders are not bound together");
  const std::uint64_t pairs = outs - 1;
  for (std::uint64_t i = 0; i < pairs; ++i) {
    QLB_7Z_TRY(in, c.number());
    QLB_7Z_TRY(out, c.number());
    // Indices are folder-wide: inputs and outputs are numbered across all coders in coder order.
    if (in >= ins || out >= outs) return damaged("a bind pair points past the folder's streams");
    folder.bind_pairs.push_back({in, out});
  }
  // Inputs that no pair feeds come from packed streams. Because pairs <= ins after the check
  // above, this cannot wrap. For example, two coders with one input and one output each give ins
  // 2, outs 2, one pair and one packed stream.
  const std::uint64_t packed = ins - pairs;
  if (packed == 1) {
    // The one packed stream is the input no bind pair feeds.
    std::vector<bool> bound(static_cast<std::size_t>(ins), false);
    // Pair inputs were bounded by ins above, so marking them stays in range. With the pair {in 1,
    // out 0}, input 0 is the packed one.
    for (const auto& pair : folder.bind_pairs) bound[static_cast<std::size_t>(pair.in_index)] = true;
    for (std::size_t i = 0; i < bound.size(); ++i)
      if (!bound[i]) {
        folder.packed_inputs.push_back(i);
        break;
      }
    // This is reachable only when two pairs name the same input, which leaves every input marked.
    if (folder.packed_inputs.empty()) return damaged("a folder has no packed stream");
  } else {
    // Otherwise the header lists each packed input's index explicitly, in packed-stream order.
    for (std::uint64_t i = 0; i < packed; ++i) {
      QLB_7Z_TRY(in, c.number());
      if (in >= ins) return damaged("a packed stream points past the folder's inputs");
      folder.packed_inputs.push_back(in);
    }
  }
  return {};
}

Result<void> parse_unpack_info(HeaderCursor& c, StreamsInfo& info, std::uint64_t limit) {
  QLB_7Z_CHECK(expect(c, kFolder, "the folder list"));
  QLB_7Z_TRY(count, c.count("folders"));
  // The memory test uses sizeof(Folder) only; the coders and pairs each folder allocates are
  // bounded by the 64-coder cap.
  QLB_7Z_CHECK(fits_memory<Folder>(count, limit));
  QLB_7Z_TRY(external, c.byte());
  if (external != 0) return damaged("the folder list lies elsewhere, which 7-Zip never writes");
  info.folders.reserve(static_cast<std::size_t>(count));
  // first_pack_stream numbers packed streams across the whole archive, in the order of the
  // kPackInfo sizes. If folder 0 has one packed input and folder 1 has two, they start at 0 and 1,
  // and a next folder would start at 3.
  std::size_t next_pack = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    Folder folder;
    QLB_7Z_CHECK(parse_folder(c, folder));
    folder.first_pack_stream = next_pack;
    next_pack += folder.packed_inputs.size();
    info.folders.push_back(std::move(folder));
  }
  // The size list must follow the folders directly. It gives one size per coder output, folder by
  // folder, in coder order.
  QLB_7Z_CHECK(expect(c, kCodersUnPackSize, "the coders' sizes"));
  for (auto& folder : info.folders) {
    std::uint64_t outs = 0;
    for (const auto& coder : folder.coders) outs += coder.out_streams;
    for (std::uint64_t i = 0; i < outs; ++i) {
      QLB_7Z_TRY(size, c.number());
      folder.unpack_sizes.push_back(size);
    }
    // This is checked after the sizes are read because main_output counts outputs by unpack_sizes.
    // A folder whose every output is bound has no final size.
    if (!folder.main_output()) return damaged("a folder has no output of its own");
  }
  for (;;) {
    QLB_7Z_TRY(id, c.byte());
    if (id == kEnd) return {};
    if (id != kCrc) return damaged("an unknown record in the folder list");
    // A clear bit leaves that folder's crc empty. A repeated kCrc record overwrites every folder
    // slot again.
    QLB_7Z_TRY(crcs, digests(c, info.folders.size()));
    for (std::size_t i = 0; i < crcs.size(); ++i) info.folders[i].crc = crcs[i];
  }
}

Result<void> parse_substreams(HeaderCursor& c, StreamsInfo& info, std::uint64_t limit) {
  // The first byte decides the layout. A kNumUnPackStream record, if present, comes before the
  // sizes, and the sizes come before the CRCs; each of these is optional.
  QLB_7Z_TRY(id, c.byte());
  std::uint64_t total = info.folders.size();
  if (id == kNumUnPackStream) {
    total = 0;
    for (auto& folder : info.folders) {
      QLB_7Z_TRY(n, c.number());
      // Every file but a folder's last takes at least one byte for its size.
      if (n > c.remaining() + 1) return damaged("a folder declares more files than the header can hold");
      folder.substreams = n;
      total += n;
      // The running total may exceed the remaining bytes by one per folder, following the rule
      // above: 3 folders with 10 bytes left allow 13 files in all. This stops a huge count before
      // fits_memory and reserve see it.
      if (total > c.remaining() + info.folders.size()) return damaged("the folders declare more files than the header can hold");
    }
    QLB_7Z_CHECK(fits_memory<FileRecord>(total, limit));
    QLB_7Z_TRY(next, c.byte());
    id = next;
  }
  info.substream_sizes.clear();
  info.substream_sizes.reserve(static_cast<std::size_t>(total));
  // Sizes are read only for folders with two or more files. A one-file folder takes its whole
  // unpack size with no bytes read, even without kSize.
  const bool sizes_given = id == kSize;
  for (const auto& folder : info.folders) {
    if (folder.substreams == 0) continue;
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i + 1 < folder.substreams; ++i) {
      if (!sizes_given) return damaged("the sizes of a folder's files are missing");
      QLB_7Z_TRY(size, c.number());
      // sum never exceeds the folder size, so the subtraction cannot wrap. For example, a 100-byte
      // folder of three files with sizes 30 and 50 leaves 20 for the last file.
      if (size > folder.unpack_size() - sum) return damaged("a folder's files are larger than the folder");
      sum += size;
      info.substream_sizes.push_back(size);
    }
    info.substream_sizes.push_back(folder.unpack_size() - sum);
  }
  // When no kSize record came, `id` already holds the byte after the counts and must not be read
  // again.
  if (sizes_given) {
    QLB_7Z_TRY(next, c.byte());
    id = next;
  }
  // `unknown` counts the files whose CRC the record must supply. That is every file except the
  // single file of a folder that already has its own CRC.
  std::uint64_t unknown = 0;
  for (const auto& folder : info.folders)
    if (!(folder.substreams == 1 && folder.crc)) unknown += folder.substreams;
  // One slot per file size, all empty until a CRC record or a folder CRC fills them.
  info.substream_crcs.assign(info.substream_sizes.size(), std::nullopt);
  for (;;) {
    if (id == kEnd) break;
    if (id == kCrc) {
      QLB_7Z_TRY(crcs, digests(c, unknown));
      // `k` walks the CRC record and `s` walks the files. With a 1-file folder that has a CRC and
      // a 2-file folder, unknown is 2: slot 0 is skipped, and slots 1 and 2 take crcs[0] and
      // crcs[1].
      std::size_t k = 0, s = 0;
      for (const auto& folder : info.folders) {
        if (folder.substreams == 1 && folder.crc) {
          ++s;
          continue;
        }
        for (std::uint64_t i = 0; i < folder.substreams; ++i) info.substream_crcs[s++] = crcs[k++];
      }
    } else {
      return damaged("an unknown record in the file-stream list");
    }
    QLB_7Z_TRY(next, c.byte());
    id = next;
  }
  // A single-file folder with a CRC hands it to its file, so that file is checked even when no CRC
  // record exists.
  std::size_t s = 0;
  for (const auto& folder : info.folders) {
    if (folder.substreams == 1 && folder.crc) info.substream_crcs[s] = folder.crc;
    s += static_cast<std::size_t>(folder.substreams);
  }
  return {};
}

// Without a substream record each folder holds one file of the folder's size.
void default_substreams(StreamsInfo& info) {
  // Clearing first keeps sizes and CRCs parallel to the folders, one slot each; the folder's CRC
  // becomes its file's CRC.
  info.substream_sizes.clear();
  info.substream_crcs.clear();
  for (auto& folder : info.folders) {
    folder.substreams = 1;
    info.substream_sizes.push_back(folder.unpack_size());
    info.substream_crcs.push_back(folder.crc);
  }
}

// Each name is UTF-16LE ended by a zero code unit. Bytes are collected in pairs and converted once
// both zero bytes arrive. Exactly `files` names are read from the cursor the caller passes, which
// here is the property's own body.
Result<std::vector<std::string>> parse_names(HeaderCursor& c, std::uint64_t files) {
  QLB_7Z_TRY(external, c.byte());
  if (external != 0) return damaged("the names lie elsewhere, which 7-Zip never writes");
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(files));
  for (std::uint64_t i = 0; i < files; ++i) {
    std::string utf16;
    for (;;) {
      QLB_7Z_TRY(lo, c.byte());
      QLB_7Z_TRY(hi, c.byte());
      if (lo == 0 && hi == 0) break;
      utf16.push_back(static_cast<char>(lo));
      utf16.push_back(static_cast<char>(hi));
    }
    names.push_back(charset::utf16le_to_utf8(utf16));
  }
  return Result<std::vector<std::string>>(std::move(names));
}

Result<void> parse_files_info(HeaderCursor& c, ArchiveDatabase& db, std::uint64_t limit) {
  // Each file takes at least a bit of the empty-stream vector or two bytes of its name.
  QLB_7Z_TRY(count, c.count("files", 0));
  QLB_7Z_CHECK(fits_memory<FileRecord>(count, limit));
  const auto n = static_cast<std::size_t>(count);
  // empty_stream defaults to all false, so without a kEmptyStream record every file has data.
  // empty_file and anti are indexed over the empty-stream files only, not over all files.
  std::vector<bool> empty_stream(n, false), empty_file, anti;
  std::vector<std::string> names;
  std::vector<std::optional<std::uint32_t>> attributes(n);
  std::size_t empties = 0;
  for (;;) {
    QLB_7Z_TRY(id, c.byte());
    if (id == kEnd) break;
    QLB_7Z_TRY(size, c.number());
    // Each property is an id, a size and a body. The body gets its own cursor, so unknown
    // properties are skipped whole and a known one cannot read into the next.
    QLB_7Z_TRY(body, c.take(size));
    HeaderCursor p(body);
    switch (id) {
      case kEmptyStream: {
        QLB_7Z_TRY(bits, p.bits(count));
        empty_stream = std::move(bits);
        // `empties` sizes the kEmptyFile and kAnti vectors, so those records use the count found
        // by a kEmptyStream record read before them.
        empties = static_cast<std::size_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
        break;
      }
      case kEmptyFile: {
        QLB_7Z_TRY(bits, p.bits(empties));
        empty_file = std::move(bits);
        break;
      }
      case kAnti: {
        QLB_7Z_TRY(bits, p.bits(empties));
        anti = std::move(bits);
        break;
      }
      case kName: {
        // Names are read for all `count` files; their number is compared with the file count after
        // the loop.
        QLB_7Z_TRY(list, parse_names(p, count));
        names = std::move(list);
        break;
      }
      case kWinAttributes: {
        QLB_7Z_TRY(defined, p.defined_bits(count));
        QLB_7Z_TRY(external, p.byte());
        if (external != 0) return damaged("the attributes lie elsewhere, which 7-Zip never writes");
        for (std::size_t i = 0; i < n; ++i) {
          if (!defined[i]) continue;
          QLB_7Z_TRY(a, p.uint32());
          attributes[i] = a;
        }
        break;
      }
      default: break;  // times, start positions, padding: not used here
    }
  }
  // Files are mapped onto the streams already parsed into db, so kMainStreamsInfo must come before
  // kFilesInfo; otherwise any file with data fails below.
  const auto& streams = db.streams;
  db.files.resize(n);
  std::size_t empty_index = 0, stream_index = 0, folder = 0;
  std::uint64_t in_folder = 0, offset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    FileRecord& f = db.files[i];
    if (i < names.size()) f.name = std::move(names[i]);
    f.attributes = attributes[i];
    f.has_stream = !empty_stream[i];
    if (!f.has_stream) {
      // An empty-stream file is an empty file only when its kEmptyFile bit is set. A clear bit, or
      // no vector at all, makes it a directory.
      bool file = empty_index < empty_file.size() && empty_file[empty_index];
      f.is_anti = empty_index < anti.size() && anti[empty_index];
      f.is_dir = !file;
      ++empty_index;
      continue;
    }
    // Moves on once the current folder has given all its declared files, passing over folders that
    // declare none. offset restarts because it is the file's place in its folder's unpacked
    // output.
    while (folder < streams.folders.size() && in_folder >= streams.folders[folder].substreams) {
      ++folder;
      in_folder = 0;
      offset = 0;
    }
    if (folder >= streams.folders.size() || stream_index >= streams.substream_sizes.size())
      return damaged("more files have data than the folders hold");
    f.folder = folder;
    f.offset = offset;
    f.first_in_folder = in_folder == 0;
    // stream_index walks substream_sizes in folder order, the order parse_substreams filled it, so
    // each file's size and CRC belong to its folder.
    f.size = streams.substream_sizes[stream_index];
    f.crc = streams.substream_crcs[stream_index];
    offset += f.size;
    ++in_folder;
    ++stream_index;
  }
  // Every file size the folders declare must be taken by a file record.
  if (stream_index != streams.substream_sizes.size()) return damaged("the folders hold more data than the files take");
  if (!names.empty() && names.size() != n) return damaged("the names do not match the files");
  return {};
}

}  // namespace

// The main output is the first output that no bind pair consumes. With two outputs and the pair
// {in 1, out 0}, output 0 feeds input 1 and output 1 is the folder's result. Outputs are counted
// from unpack_sizes, so the result is empty before the sizes are read.
std::optional<std::uint64_t> Folder::main_output() const {
  std::uint64_t outs = unpack_sizes.size();
  for (std::uint64_t i = 0; i < outs; ++i) {
    bool bound = std::any_of(bind_pairs.begin(), bind_pairs.end(), [i](const BindPair& p) { return p.out_index == i; });
    if (!bound) return i;
  }
  return std::nullopt;
}

// Returns 0 when there is no unbound output or its size is missing.
std::uint64_t Folder::unpack_size() const {
  auto out = main_output();
  return out && *out < unpack_sizes.size() ? unpack_sizes[*out] : 0;
}

// A folder counts as encrypted if any coder is AES, wherever that coder sits in the chain.
bool Folder::encrypted() const {
  return std::any_of(coders.begin(), coders.end(), [](const Coder& c) { return c.method == kMethodAes; });
}

Result<StreamsInfo> parse_streams_info(HeaderCursor& c, std::uint64_t limit) {
  StreamsInfo info;
  bool substreams = false;
  for (;;) {
    QLB_7Z_TRY(id, c.byte());
    if (id == kEnd) break;
    if (id == kPackInfo) {
      QLB_7Z_CHECK(parse_pack_info(c, info, limit));
    } else if (id == kUnPackInfo) {
      QLB_7Z_CHECK(parse_unpack_info(c, info, limit));
    } else if (id == kSubStreamsInfo) {
      QLB_7Z_CHECK(parse_substreams(c, info, limit));
      substreams = true;
    } else {
      return damaged("an unknown record in the stream list");
    }
  }
  // kSubStreamsInfo is optional; without it each folder holds one file.
  if (!substreams) default_substreams(info);
  std::size_t packs = 0;
  for (const auto& folder : info.folders) packs += folder.packed_inputs.size();
  // This keeps every first_pack_stream + k index into pack_sizes in range. Packed streams beyond
  // those the folders use are allowed.
  if (packs > info.pack_sizes.size()) return damaged("the folders need more packed streams than there are");
  return Result<StreamsInfo>(std::move(info));
}

Result<ArchiveDatabase> parse_header(HeaderCursor& c, std::uint64_t limit) {
  ArchiveDatabase db;
  for (;;) {
    QLB_7Z_TRY(id, c.byte());
    if (id == kEnd) return Result<ArchiveDatabase>(std::move(db));
    // Archive properties are a list of type, size and body, ended by a zero type; the bodies are
    // skipped unread.
    if (id == kArchiveProperties) {
      for (;;) {
        QLB_7Z_TRY(type, c.byte());
        if (type == 0) break;
        QLB_7Z_TRY(size, c.number());
        QLB_7Z_CHECK(c.take(size));
      }
    } else if (id == kAdditionalStreamsInfo) {
      // Additional streams are parsed, so damage in them fails the header, and the result is then
      // dropped.
      QLB_7Z_CHECK(parse_streams_info(c, limit));
    } else if (id == kMainStreamsInfo) {
      QLB_7Z_TRY(streams, parse_streams_info(c, limit));
      db.streams = std::move(streams);
    } else if (id == kFilesInfo) {
      QLB_7Z_CHECK(parse_files_info(c, db, limit));
    } else {
      return damaged("an unknown record in the header");
    }
  }
}

}  // namespace qlb::multiformat::sevenzip
