#include "member_list_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <utility>

#include "quillbark/common/format.hpp"

namespace qlb::multiformat {

MemberListReader::MemberListReader(ArchiveFile file, std::vector<ListedMember> members, const ReaderOptions& options)
    : file_(std::move(file)),
      members_(std::move(members)),
      verify_sizes_(options.verify_sizes),
      entry_size_limit_(options.entry_size_limit) {}

std::expected<std::optional<EntryHeader>, std::string> MemberListReader::next_entry() {
  if (next_ == members_.size()) return std::nullopt;
  data_done_ = false;
  return members_[next_++].header;
}

std::expected<void, std::string> MemberListReader::skip_entry() {
  data_done_ = true;
  return {};
}

std::expected<std::uint64_t, std::string> MemberListReader::extract_entry(EntryWriter& out) {
  const ListedMember& member = members_[next_ - 1];
  const std::string& name = member.header.name;
  if (data_done_) return std::unexpected(qlb::format("The data of '{}' was already read", name));
  data_done_ = true;
  if (member.header.kind != EntryKind::File) return 0;
  const std::uint64_t limit = entry_size_limit_.value_or(UINT64_MAX);
  if (member.header.size > limit) return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", name, limit));
  std::uint64_t written = 0;
  codecs::ByteSink sink = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
    if (verify_sizes_ && written + bytes.size() > member.header.size)
      return std::unexpected(qlb::format("'{}' holds more than the {} bytes its header records", name, member.header.size));
    if (written + bytes.size() > limit) return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", name, limit));
    written += bytes.size();
    return out.write(bytes);
  };
  if (auto unpacked = unpack(member, sink); !unpacked) return std::unexpected(unpacked.error());
  if (verify_sizes_ && written != member.header.size)
    return std::unexpected(qlb::format("The data of '{}' ended after {} of its {} bytes (damaged data)", name, written,
                                       member.header.size));
  return written;
}

std::expected<void, std::string> copy_stored(const ArchiveFile& file, std::uint64_t offset, std::uint64_t length,
                                             const codecs::ByteSink& sink) {
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 64 * 1024)));
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    auto got = file.read_at(offset, std::span(buffer).first(want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(std::string("damaged data (it ends early)"));
    if (auto sent = sink(std::span<const char>(reinterpret_cast<const char*>(buffer.data()), *got)); !sent) return sent;
    offset += *got;
    length -= *got;
  }
  return {};
}

std::expected<void, std::string> unpack_crc32_checked(
    const ListedMember& member, const codecs::ByteSink& sink,
    const std::function<std::expected<void, std::string>(const codecs::ByteSink&)>& decode) {
  uLong crc = crc32(0, nullptr, 0);
  codecs::ByteSink checked = [&](std::span<const char> bytes) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return sink(bytes);
  };
  if (auto unpacked = decode(checked); !unpacked)
    return std::unexpected(qlb::format("Cannot unpack '{}': {}", member.header.name, unpacked.error()));
  if (static_cast<std::uint32_t>(crc) != member.check)
    return std::unexpected(qlb::format("CRC error in '{}'", member.header.name));
  return {};
}

}  // namespace qlb::multiformat
