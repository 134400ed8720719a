// What the 7z header says, in the shape the reader uses: packed streams in the
// file, folders (graphs of coders) and the files whose data they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "header_cursor.hpp"

namespace qlb::multiformat::sevenzip {

struct Coder {
  std::uint64_t method = 0;  // the id bytes read big-endian, as method lists write them
  std::uint32_t in_streams = 1;
  std::uint32_t out_streams = 1;
  std::vector<std::byte> properties;
};

// Input `in_index` of the folder is fed by output `out_index`.
struct BindPair {
  std::uint64_t in_index = 0;
  std::uint64_t out_index = 0;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<BindPair> bind_pairs;
  std::vector<std::uint64_t> packed_inputs;   // folder input index of each packed stream, in order
  std::vector<std::uint64_t> unpack_sizes;    // one per coder output
  std::optional<std::uint32_t> crc;
  std::size_t first_pack_stream = 0;          // index into StreamsInfo::pack_sizes
  std::uint64_t substreams = 1;

  // The output no bind pair consumes: the folder's decoded data.
  std::optional<std::uint64_t> main_output() const;
  std::uint64_t unpack_size() const;
  bool encrypted() const;
};

struct StreamsInfo {
  std::uint64_t pack_pos = 0;                  // from the end of the 32-byte signature header
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
  std::vector<std::uint64_t> substream_sizes;  // all folders' files in order
  std::vector<std::optional<std::uint32_t>> substream_crcs;
};

struct FileRecord {
  std::string name;                            // UTF-8
  bool has_stream = true;
  bool is_dir = false;
  bool is_anti = false;
  std::optional<std::uint32_t> attributes;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
  std::size_t folder = 0;                      // with a stream: its folder
  std::uint64_t offset = 0;                    // ... and where in the folder's output it starts
  bool first_in_folder = false;
};

struct ArchiveDatabase {
  StreamsInfo streams;
  std::vector<FileRecord> files;
};

inline constexpr std::uint8_t kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02, kAdditionalStreamsInfo = 0x03,
                              kMainStreamsInfo = 0x04, kFilesInfo = 0x05, kPackInfo = 0x06, kUnPackInfo = 0x07,
                              kSubStreamsInfo = 0x08, kSize = 0x09, kCrc = 0x0A, kFolder = 0x0B,
                              kCodersUnPackSize = 0x0C, kNumUnPackStream = 0x0D, kEmptyStream = 0x0E,
                              kEmptyFile = 0x0F, kAnti = 0x10, kName = 0x11, kWinAttributes = 0x15,
                              kEncodedHeader = 0x17, kDummy = 0x19;

inline constexpr std::uint64_t kMethodAes = 0x06F10701;

// A StreamsInfo record (after its 0x03/0x04/0x17 byte); `memory_limit` bounds what
// the tables may take.
Result<StreamsInfo> parse_streams_info(HeaderCursor& cursor, std::uint64_t memory_limit);

// A plain header (after its 0x01 byte), files tied to their folders.
Result<ArchiveDatabase> parse_header(HeaderCursor& cursor, std::uint64_t memory_limit);

}  // namespace qlb::multiformat::sevenzip
