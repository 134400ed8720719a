// What the header walk of either RAR generation gives the reader: every entry with
// its data as pieces in the volumes, and the first failure that stopped the walk.
// Headers are small and few (each takes bytes of the file), so the whole list is
// read when the archive is opened; the data is read only on extraction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillbark/multiformat/reader.hpp"
#include "rar_volumes.hpp"

namespace qlb::multiformat::rar {

// Each volume's part of an encrypted file is encrypted on its own, under the salt
// and IV of that part's header.
struct Piece {
  std::size_t volume = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 16> iv{};
  unsigned kdf_count = 0;
};

enum class Cipher { None, Rar3Aes, Rar5Aes, Legacy };

struct RarEntry {
  EntryHeader header;
  std::vector<Piece> pieces;
  bool stored = false;
  unsigned version = 0;           // RAR 4: UNP_VER (15, 20, 26, 29, 36); RAR 5: 50
  std::uint64_t dictionary = 0;   // bytes
  bool solid = false;             // continues the solid stream of the entries before
  std::optional<std::uint32_t> crc;
  std::optional<std::array<std::uint8_t, 32>> blake2sp;  // RAR 5's other file hash
  bool split_after = false;       // the data goes on in the next volume
  // Encryption: the salt (8 bytes for RAR 3, 16 for RAR 5), IV and check value.
  Cipher cipher = Cipher::None;
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 16> iv{};
  unsigned kdf_count = 0;
  std::optional<std::array<std::uint8_t, 12>> check;
  bool tweaked_crc = false;
  std::optional<std::string> unsupported;  // why its data cannot be read, said on extraction
};

struct RarArchive {
  unsigned generation = 4;  // 4 for the 1.5-4.x block format, 5 for RAR 5
  std::vector<RarEntry> entries;
  std::optional<std::string> stop;  // the walk's failure, reported after the last entry
  bool headers_encrypted = false;
  bool solid = false;
};

// Both fail outright (open fails) for a file that is not the first volume, for
// encrypted headers without the right password, and for damage before the first entry.
std::expected<RarArchive, std::string> walk_rar4(VolumeSet& volumes, std::uint64_t start, const ReaderOptions& options);
std::expected<RarArchive, std::string> walk_rar5(VolumeSet& volumes, std::uint64_t start, const ReaderOptions& options);

// Puts a file header's entry into the archive. A part flagged as continuing the
// file split at the end of the volume before is joined onto that file; any other
// entry must not follow a file still waiting for its next part.
std::expected<void, std::string> add_walked_entry(RarArchive& archive, RarEntry e, bool from_previous,
                                                  std::uint64_t data_size, const VolumeSet& volumes, std::size_t volume);

// Texts shared by both walks.
std::string not_first_volume_text(const std::string& path);
std::string headers_need_password_text();
std::string headers_wrong_password_text();

}  // namespace qlb::multiformat::rar
