// An entry's packed data, read piece by piece across the volumes and decrypted
// on the way, then decoded (or copied, when stored) and checked against its CRC.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "quillbark/codecs/stream_decoder.hpp"
#include "rar_archive.hpp"
#include "rar_crypto.hpp"

namespace qlb::multiformat::rar {

// A decoder that can carry its state into the next file of a solid stream.
class SolidDecoder {
 public:
  virtual ~SolidDecoder() = default;
  virtual void start_file(std::uint64_t unpacked_size, bool solid) = 0;
  virtual codecs::StreamDecoder& stream() = 0;
};

// The decoder of an entry's compression version, sized for `dictionary`.
std::expected<std::unique_ptr<SolidDecoder>, std::string> make_decoder(const RarEntry& entry, std::uint64_t dictionary,
                                                                       std::uint64_t memory_limit);

struct EntryKeys {
  std::vector<std::unique_ptr<CbcDecryptor>> ciphers;  // one per piece, for encrypted entries
  std::optional<Rar5Keys> rar5;  // for tweaked CRCs
};

// Writes the entry's data to `out` (none: decode and drop) through `decoder`
// (none: stored), and checks size and CRC.
std::expected<std::uint64_t, std::string> read_entry_data(const VolumeSet& volumes, const RarEntry& entry, EntryKeys keys,
                                                          SolidDecoder* decoder, EntryWriter* out);

}  // namespace qlb::multiformat::rar
