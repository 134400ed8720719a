/*
 * Opens a UC2 archive by reading its headers, unpacking the whole directory into memory, and
 * turning each directory item into a ListedMember for the shared member-list reader. Uc2Reader
 * keeps one Uc2Unpacker, built with the archive's master records, for the life of the reader. Its
 * unpack rebuilds a Uc2Stream from the fields read_contents stored in each member. One memory
 * limit bounds all of this: an eighth for the unpacked directory and a quarter for parsing it.
 */
#include "uc2_reader.hpp"

#include <array>
#include <utility>
#include <vector>

#include "../member_list_reader.hpp"
#include "quillbark/common/format.hpp"
#include "uc2_directory.hpp"
#include "uc2_unpack.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::uint64_t kDefaultMemoryLimit = 512ull << 20;
constexpr std::size_t kCompressRecord = 10;

struct Contents {
  std::vector<ListedMember> members;
  std::vector<Uc2Master> masters;
};

std::expected<Contents, std::string> read_contents(const ArchiveFile& file, std::uint64_t memory_limit) {
  std::array<unsigned char, kUc2HeadersSize> head{};
  auto got = file.read_at(0, head);
  if (!got) return std::unexpected(got.error());
  // Only the bytes actually read are passed, so a file shorter than the headers gets
  // parse_uc2_headers' own error.
  auto headers = parse_uc2_headers(std::span(head).first(*got), file.length());
  if (!headers) return std::unexpected(headers.error());
  std::array<unsigned char, kCompressRecord> compress{};
  auto read = file.read_exact(headers->directory_offset, compress);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::unexpected(std::string("The UC2 archive is cut short (its directory lies past the end)"));
  Uc2Stream stream = parse_uc2_compress(compress);
  // The record carries only size, method and master; the packed directory is taken to follow it
  // directly, in this volume.
  stream.volume = 1;
  stream.offset = std::uint64_t{headers->directory_offset} + kCompressRecord;

  // The directory is held whole while its records are read; one that unpacks past
  // an eighth of the memory limit is not a real one.
  std::vector<unsigned char> bytes;
  codecs::ByteSink collect = [&](std::span<const char> part) -> std::expected<void, std::string> {
    bytes.insert(bytes.end(), part.begin(), part.end());
    return {};
  };
  {
    // This unpacker has no master records and is destroyed at the end of the block, before the
    // directory is parsed.
    Uc2Unpacker unpacker(file, {}, memory_limit);
    // With the default limit of 512 MiB, the directory may unpack to 64 MiB and its records may
    // take 128 MiB.
    auto unpacked = unpacker.unpack(stream, memory_limit / 8, headers->directory_check, "the UC2 directory", collect);
    if (!unpacked) return std::unexpected(unpacked.error());
  }
  auto dir = parse_uc2_directory(bytes, memory_limit / 4);
  if (!dir) return std::unexpected(dir.error());

  Contents contents;
  contents.members.reserve(dir->items.size());
  for (auto& item : dir->items) {
    ListedMember m;
    m.header.name = std::move(item.path);
    // A folder keeps no size or data offset; only its name and kind are listed.
    if (item.folder) {
      m.header.kind = EntryKind::Folder;
    } else {
      m.header.size = item.size;
      m.header.size_known = true;
      m.header.compressed = item.stream.packed;
      m.data = item.stream.offset;
      m.method = item.stream.method;
      m.check = item.check;
      // The master id travels in dictionary so that unpack can rebuild the stream later.
      m.dictionary = item.stream.master;
    }
    contents.members.push_back(std::move(m));
  }
  contents.masters = std::move(dir->masters);
  return contents;
}

class Uc2Reader final : public MemberListReader {
 public:
  Uc2Reader(ArchiveFile file, Contents contents, const ReaderOptions& options, std::uint64_t memory_limit)
      : MemberListReader(std::move(file), std::move(contents.members), options),
        unpacker_(this->file(), std::move(contents.masters), memory_limit) {}

 private:
  std::expected<void, std::string> unpack(const ListedMember& m, const codecs::ByteSink& sink) override {
    Uc2Stream stream;
    // These casts narrow values that read_contents took from 32- and 16-bit directory fields.
    stream.packed = static_cast<std::uint32_t>(m.header.compressed);
    stream.method = static_cast<std::uint16_t>(m.method);
    stream.master = m.dictionary;
    stream.volume = 1;
    stream.offset = m.data;
    // The member's size and 16-bit check are passed, so each file is checked against its UC2
    // checksum.
    return unpacker_.unpack(stream, m.header.size, static_cast<std::uint16_t>(m.check), qlb::format("'{}'", m.header.name),
                            sink);
  }

  Uc2Unpacker unpacker_;
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_uc2(const OpenRequest& request) {
  // When no limit is given, 512 MiB is used.
  const std::uint64_t memory_limit = request.options.memory_limit.value_or(kDefaultMemoryLimit);
  auto file = ArchiveFile::open(request.path);
  if (!file) return std::unexpected(file.error());
  auto contents = read_contents(*file, memory_limit);
  if (!contents) return std::unexpected(contents.error());
  return std::make_unique<Uc2Reader>(std::move(*file), std::move(*contents), request.options, memory_limit);
}

}  // namespace qlb::multiformat
