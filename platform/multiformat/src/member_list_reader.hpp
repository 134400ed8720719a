// The reader shape of the simple DOS-era archives (HA, HYP, SQZ): every header is
// read at opening into a list of members, each with where its packed data lies,
// and a format only says how one member's data is unpacked and checked. The base
// hands out the headers, enforces the size limits and checks that a member comes
// out exactly as long as its header records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "archive_file.hpp"
#include "format_table.hpp"
#include "quillbark/multiformat/reader.hpp"

namespace qlb::multiformat {

struct ListedMember {
  EntryHeader header;
  std::uint64_t data = 0;        // offset of the packed data
  unsigned method = 0;           // the format's own method number
  unsigned version = 0;          // the format's version byte, where a method depends on it
  std::uint32_t check = 0;       // the format's checksum of the member
  std::uint32_t dictionary = 0;  // the preset dictionary it is packed against, where a format has one (UC2's master)
};

class MemberListReader : public FormatReader {
 public:
  MemberListReader(ArchiveFile file, std::vector<ListedMember> members, const ReaderOptions& options);

  std::expected<std::optional<EntryHeader>, std::string> next_entry() final;
  std::expected<void, std::string> skip_entry() final;
  std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) final;

 protected:
  // Pushes the member's unpacked bytes into `sink` and checks them.
  virtual std::expected<void, std::string> unpack(const ListedMember& member, const codecs::ByteSink& sink) = 0;
  const ArchiveFile& file() const { return file_; }

 private:
  ArchiveFile file_;
  std::vector<ListedMember> members_;
  std::size_t next_ = 0;
  bool data_done_ = true;
  bool verify_sizes_;
  std::optional<std::uint64_t> entry_size_limit_;
};

// Copies `length` bytes from `offset` into `sink`; fails when the file ends first.
std::expected<void, std::string> copy_stored(const ArchiveFile& file, std::uint64_t offset, std::uint64_t length,
                                             const codecs::ByteSink& sink);

// Runs `decode` into `sink` and checks the CRC-32 of what it gave against the
// member's, for the formats that keep one (HA, SQZ).
std::expected<void, std::string> unpack_crc32_checked(
    const ListedMember& member, const codecs::ByteSink& sink,
    const std::function<std::expected<void, std::string>(const codecs::ByteSink&)>& decode);

// Opens the archive, reads its whole member list with `read_members` and hands
// both to a reader of this shape.
template <typename Reader, typename ReadMembers>
std::expected<std::unique_ptr<FormatReader>, std::string> open_member_list(const OpenRequest& request,
                                                                           ReadMembers read_members) {
  auto file = ArchiveFile::open(request.path);
  if (!file) return std::unexpected(file.error());
  auto members = read_members(*file);
  if (!members) return std::unexpected(members.error());
  return std::make_unique<Reader>(std::move(*file), std::move(*members), request.options);
}

}  // namespace qlb::multiformat
