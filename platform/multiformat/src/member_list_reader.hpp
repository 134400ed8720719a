// The reader shape of the simple DOS-era archives (HA, HYP, SQZ): every header is
// read at opening into a list of members, each with where its packed data lies,
// and a format only says how one member's data is unpacked and checked. The base
// hands out the headers, enforces the size limits and checks that a member comes
// out exactly as long as its header records.
#pragma once

#include <cstdint>
#include <vector>

#include "archive_file.hpp"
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

}  // namespace qlb::multiformat
