// The reader shape of the archives whose member headers are handed out one after
// the other, walked while reading (LHA, ZOO: the first header is read at opening,
// so that a damaged one fails there) or taken from the list read at opening (ARC,
// ARJ); the data of a member can be skipped or extracted once. The walk and the
// unpacking are the format's own; for the formats that check a member by CRC-16,
// its bytes can be checked here against its size and that CRC.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"
#include "quillbark/multiformat/reader.hpp"

namespace qlb::multiformat {

class HeaderWalkReader : public FormatReader {
 public:
  // Reads the first header ahead, so that opening fails on a damaged one.
  std::expected<void, std::string> peek_first();

  std::expected<std::optional<EntryHeader>, std::string> next_entry() final;
  std::expected<void, std::string> skip_entry() final;
  std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) final;

 protected:
  // The next header of the walk, or none at its end; only a file has data to extract.
  virtual std::expected<std::optional<EntryHeader>, std::string> advance() = 0;
  // The name the current member is stored under, for the texts about its data.
  virtual const std::string& current_name() const = 0;
  // Writes the current member's data once; extract_entry has made sure it is still unread.
  virtual std::expected<std::uint64_t, std::string> extract_current(EntryWriter& out) = 0;

 private:
  bool data_done_ = true;
  std::optional<std::optional<EntryHeader>> peeked_;
};

// What a member's unpacked bytes are held to: its recorded size (checked only when
// `verify_sizes` is set), the entry size limit and its CRC-16.
struct Crc16Member {
  const std::string& name;
  std::uint64_t size = 0;
  std::uint16_t crc = 0;
  bool verify_sizes = true;
  std::optional<std::uint64_t> entry_size_limit;
};

// Refuses a member recorded as larger than the entry size limit; otherwise runs
// `decode` into a sink that passes the bytes on to `out` while checking them
// against `member`, and gives the number of bytes written.
std::expected<std::uint64_t, std::string> unpack_crc16_checked(
    const Crc16Member& member, EntryWriter& out,
    const std::function<std::expected<void, std::string>(const codecs::ByteSink&)>& decode);

}  // namespace qlb::multiformat
