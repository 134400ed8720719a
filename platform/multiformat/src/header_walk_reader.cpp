#include "header_walk_reader.hpp"

#include <utility>

#include "quillbark/common/crc16.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {

std::expected<void, std::string> HeaderWalkReader::peek_first() {
  auto first = next_entry();
  if (!first) return std::unexpected(first.error());
  peeked_ = std::move(*first);
  return {};
}

std::expected<std::optional<EntryHeader>, std::string> HeaderWalkReader::next_entry() {
  if (peeked_) {
    auto first = std::move(*peeked_);
    peeked_.reset();
    return first;
  }
  data_done_ = true;
  auto header = advance();
  if (header && *header) data_done_ = (*header)->kind != EntryKind::File;
  return header;
}

std::expected<void, std::string> HeaderWalkReader::skip_entry() {
  data_done_ = true;
  return {};
}

std::expected<std::uint64_t, std::string> HeaderWalkReader::extract_entry(EntryWriter& out) {
  if (data_done_) return std::unexpected(qlb::format("The data of '{}' was already read", current_name()));
  data_done_ = true;
  return extract_current(out);
}

std::expected<std::uint64_t, std::string> unpack_crc16_checked(
    const Crc16Member& member, EntryWriter& out,
    const std::function<std::expected<void, std::string>(const codecs::ByteSink&)>& decode) {
  std::uint64_t written = 0;
  std::uint16_t crc = 0;
  const std::uint64_t limit = member.entry_size_limit.value_or(UINT64_MAX);
  if (member.size > limit) return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", member.name, limit));
  codecs::ByteSink sink = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
    if (member.verify_sizes && written + bytes.size() > member.size)
      return std::unexpected(qlb::format("'{}' holds more than the {} bytes its header records", member.name, member.size));
    if (written + bytes.size() > limit)
      return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", member.name, limit));
    written += bytes.size();
    crc = qlb::crc16_update(crc, bytes);
    return out.write(bytes);
  };
  if (auto decoded = decode(sink); !decoded) return std::unexpected(decoded.error());
  if (member.verify_sizes && written != member.size)
    return std::unexpected(qlb::format("The data of '{}' ended after {} of its {} bytes (damaged data)", member.name,
                                       written, member.size));
  if (crc != member.crc) return std::unexpected(qlb::format("CRC error in '{}'", member.name));
  return written;
}

}  // namespace qlb::multiformat
