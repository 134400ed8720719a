// RAR 1.5 to 4.x: a chain of blocks, each a 7-byte head (CRC-16, type, flags,
// size) with a 4-byte data size when flag 0x8000 is set, its fields, then its data.
// With encrypted headers every block after the archive header is an 8-byte salt
// and the block under AES, padded to 16 bytes; the data that follows is not.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "quillbark/common/charset.hpp"
#include "quillbark/common/format.hpp"
#include "rar_archive.hpp"
#include "rar_crypto.hpp"

namespace qlb::multiformat::rar {
namespace {

constexpr unsigned kArchiveHead = 0x73, kFileHead = 0x74, kEndHead = 0x7B;
// Archive flags.
constexpr unsigned kVolume = 0x01, kSolidArchive = 0x08, kNewNaming = 0x10, kHeadersEncrypted = 0x80, kFirstVolume = 0x100;
// File flags.
constexpr unsigned kFromPrevious = 0x01, kIntoNext = 0x02, kEncrypted = 0x04, kSolidFile = 0x10, kDirectoryBits = 0xE0,
                   kLargeSizes = 0x100, kUnicodeName = 0x200, kSalt = 0x400, kHasDataSize = 0x8000;
constexpr std::size_t kFileFields = 32;

unsigned le16(const std::uint8_t* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// The compressed Unicode form of a name: a high byte shared by runs of characters,
// two flag bits per character telling how it is built, and runs copied from the
// legacy name.
std::string decode_unicode_name(const std::uint8_t* legacy, std::size_t legacy_size, const std::uint8_t* enc,
                                std::size_t enc_size) {
  std::u16string out;
  std::size_t at = 0;
  auto next = [&]() -> int { return at < enc_size ? enc[at++] : -1; };
  int high = next();
  unsigned flags = 0, flag_bits = 0;
  while (high >= 0 && at < enc_size && out.size() < 0x10000) {
    if (flag_bits == 0) {
      int f = next();
      if (f < 0) break;
      flags = static_cast<unsigned>(f);
      flag_bits = 8;
    }
    flag_bits -= 2;
    const unsigned kind = (flags >> flag_bits) & 3;
    if (kind == 0 || kind == 1) {
      int low = next();
      if (low < 0) break;
      out.push_back(static_cast<char16_t>(low | (kind == 1 ? high << 8 : 0)));
    } else if (kind == 2) {
      int low = next(), hi = next();
      if (low < 0 || hi < 0) break;
      out.push_back(static_cast<char16_t>(low | hi << 8));
    } else {
      int run = next();
      if (run < 0) break;
      int correction = 0;
      if (run & 0x80) {
        correction = next();
        if (correction < 0) break;
      }
      for (int n = (run & 0x7F) + 2; n > 0 && out.size() < legacy_size; --n) {
        std::uint8_t b = legacy[out.size()];
        out.push_back(run & 0x80 ? static_cast<char16_t>(((b + correction) & 0xFF) | high << 8) : static_cast<char16_t>(b));
      }
    }
  }
  std::string bytes;
  for (char16_t c : out) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return charset::utf16le_to_utf8(bytes);
}

std::string entry_name(const std::uint8_t* name, std::size_t size, bool unicode) {
  const std::uint8_t* nul = static_cast<const std::uint8_t*>(std::memchr(name, 0, size));
  std::string result;
  if (unicode && nul) {
    std::size_t legacy = static_cast<std::size_t>(nul - name);
    result = decode_unicode_name(name, legacy, nul + 1, size - legacy - 1);
  } else {
    std::string_view bytes(reinterpret_cast<const char*>(name), nul ? static_cast<std::size_t>(nul - name) : size);
    // Without the Unicode form the name is in the writer's code page; UTF-8 when it
    // decodes as such, else taken for the Korean one as in the other readers.
    result = charset::is_valid_utf8(bytes) ? std::string(bytes) : charset::euc_kr_to_utf8(bytes);
  }
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

EntryKind kind_of(unsigned host_os, std::uint32_t attributes, unsigned flags) {
  if ((flags & kDirectoryBits) == kDirectoryBits) return EntryKind::Folder;
  if (host_os == 3 || host_os == 5) {  // Unix, BeOS: a mode word
    switch (attributes & 0xF000) {
      case 0x4000: return EntryKind::Folder;
      case 0xA000: return EntryKind::Link;
      case 0x2000: case 0x6000: case 0x1000: return EntryKind::Device;
      case 0xC000: return EntryKind::Other;
      default: return EntryKind::File;  // regular, or no type bits at all
    }
  }
  return (attributes & 0x10) ? EntryKind::Folder : EntryKind::File;
}

struct Block {
  unsigned type = 0, flags = 0;
  std::vector<std::uint8_t> head;  // HEAD_SIZE bytes, decrypted
  std::uint64_t data_offset = 0, data_size = 0;
};

class Walker {
 public:
  Walker(VolumeSet& volumes, const ReaderOptions& options) : volumes_(volumes), options_(options) {}

  std::expected<RarArchive, std::string> run(std::uint64_t start) {
    std::uint64_t pos = start;
    std::size_t volume = 0;
    bool more_volumes = false;
    bool first_block = true;
    for (;;) {
      auto block = read_block(volume, pos);
      if (!block) return stop_with(block.error());
      if (!*block) {  // the volume's file ends at a block boundary
        if (!more_volumes && !(archive_flags_ & kVolume && last_split_)) break;
        if (auto next = next_volume(volume, pos); !next) return stop_with(next.error());
        continue;
      }
      Block& b = **block;
      pos = b.data_offset + b.data_size;
      if (first_block) {
        if (b.type != kArchiveHead) return stop_with("The RAR archive header is missing");
        first_block = false;
      }
      if (b.type == kArchiveHead) {
        archive_flags_ = b.flags;
        archive_.solid = (b.flags & kSolidArchive) != 0;
        if (b.flags & kHeadersEncrypted) {
          archive_.headers_encrypted = true;
          encrypted_now_ = true;
          if (!options_.password || options_.password->empty()) return std::unexpected(headers_need_password_text());
        }
        continue;
      }
      if (b.type == kEndHead) {
        more_volumes = (b.flags & 0x01) != 0;
        // A later volume that is opened alone says which one it is here.
        if (volume == 0 && (archive_flags_ & kVolume) && !(archive_flags_ & kFirstVolume) && (b.flags & 0x08)) {
          std::size_t at = 7 + ((b.flags & 0x02) ? 4 : 0);
          if (b.head.size() >= at + 2 && le16(b.head.data() + at) != 0)
            return std::unexpected(not_first_volume_text(volumes_.name(0)));
        }
        if (!more_volumes) break;
        if (auto next = next_volume(volume, pos); !next) return stop_with(next.error());
        continue;
      }
      if (b.type == kFileHead) {
        if (auto file = add_file(b, volume); !file) return stop_with(file.error());
      }
      // Service blocks, comments, recovery records and unknown blocks are passed over.
    }
    return std::move(archive_);
  }

 private:
  std::expected<RarArchive, std::string> stop_with(std::string text) {
    if (archive_.entries.empty()) return std::unexpected(std::move(text));
    archive_.stop = std::move(text);
    return std::move(archive_);
  }

  std::expected<void, std::string> next_volume(std::size_t& volume, std::uint64_t& pos) {
    const VolumeNaming naming = (archive_flags_ & kNewNaming) ? VolumeNaming::PartNumbers : VolumeNaming::Extensions;
    if (auto opened = volumes_.open_next(naming); !opened) {
      if (!archive_.entries.empty() && archive_.entries.back().split_after)
        archive_.entries.back().unsupported = opened.error();
      return std::unexpected(opened.error());
    }
    volume = volumes_.count() - 1;
    std::uint8_t marker[7];
    auto got = volumes_.read(volume, 0, marker, sizeof marker);
    if (!got) return std::unexpected(got.error());
    if (!*got || std::memcmp(marker, "Rar!\x1A\x07\x00", 7) != 0)
      return std::unexpected(qlb::format("The volume '{}' is not a RAR volume", base_name(volumes_.name(volume))));
    pos = 7;
    encrypted_now_ = false;  // each volume's archive header is plain; the blocks after it are not
    return {};
  }

  std::expected<std::optional<Block>, std::string> read_block(std::size_t volume, std::uint64_t pos) {
    if (pos == volumes_.length(volume)) return std::optional<Block>();
    Block b;
    std::uint64_t at = pos;
    const bool encrypted = encrypted_now_;
    std::unique_ptr<CbcDecryptor> cipher;
    std::uint8_t first[16];
    std::size_t lead = encrypted ? 16 : 7;
    if (encrypted) {
      std::uint8_t salt[8];
      auto got = volumes_.read(volume, at, salt, 8);
      if (!got) return std::unexpected(got.error());
      if (!*got) return std::unexpected(truncated());
      at += 8;
      const Rar3Key& key = key_for(salt);
      auto made = CbcDecryptor::create(key.key, key.iv);
      if (!made) return std::unexpected(made.error());
      cipher = std::move(*made);
    }
    auto got = volumes_.read(volume, at, first, lead);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(truncated());
    if (cipher) {
      if (auto d = cipher->decrypt({first, 16}); !d) return std::unexpected(d.error());
    }
    const std::size_t size = le16(first + 5);
    if (size < 7) return std::unexpected(damaged_header(encrypted));
    const std::size_t stored = encrypted ? (size + 15) / 16 * 16 : size;
    // Under a wrong key the size is noise too, and often runs past the file.
    if (encrypted && stored > volumes_.length(volume) - at) return std::unexpected(damaged_header(encrypted));
    b.head.assign(first, first + std::min(lead, stored));
    b.head.resize(stored);
    if (stored > lead) {
      auto rest = volumes_.read(volume, at + lead, b.head.data() + lead, stored - lead);
      if (!rest) return std::unexpected(rest.error());
      if (!*rest) return std::unexpected(truncated());
      if (cipher) {
        if (auto d = cipher->decrypt({b.head.data() + lead, stored - lead}); !d) return std::unexpected(d.error());
      }
    }
    b.head.resize(size);
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, b.head.data() + 2, static_cast<uInt>(size - 2)));
    b.type = b.head[2];
    b.flags = le16(b.head.data() + 3);
    // The marker block is not checked; every other block is.
    if (b.type != 0x72 && (crc & 0xFFFF) != le16(b.head.data())) return std::unexpected(damaged_header(encrypted));
    b.data_offset = at + stored;
    if (b.flags & kHasDataSize) {
      if (size < 11) return std::unexpected(damaged_header(encrypted));
      b.data_size = le32(b.head.data() + 7);
      if (b.type == kFileHead && (b.flags & kLargeSizes) && size >= kFileFields + 8)
        b.data_size |= static_cast<std::uint64_t>(le32(b.head.data() + 32)) << 32;
    }
    if (b.data_offset > volumes_.length(volume) || b.data_size > volumes_.length(volume) - b.data_offset)
      return std::unexpected(truncated());
    return std::optional<Block>(std::move(b));
  }

  std::string damaged_header(bool encrypted) {
    // Without a verifier, a wrong password shows as headers that fail their CRC.
    if (encrypted) return headers_wrong_password_text();
    return "A RAR block header is damaged (its CRC does not match)";
  }
  static std::string truncated() { return "The RAR archive is truncated"; }

  const Rar3Key& key_for(const std::uint8_t* salt) {
    std::array<std::uint8_t, 8> s;
    std::memcpy(s.data(), salt, 8);
    auto it = keys_.find(s);
    if (it == keys_.end())
      it = keys_.emplace(s, derive_rar3_key(*options_.password, std::span<const std::uint8_t, 8>(s))).first;
    return it->second;
  }

  std::expected<void, std::string> add_file(const Block& b, std::size_t volume) {
    const std::uint8_t* h = b.head.data();
    const std::size_t size = b.head.size();
    if (size < kFileFields) return std::unexpected(std::string("A RAR file header is too short"));
    std::size_t name_at = kFileFields;
    std::uint64_t unpacked = le32(h + 11);
    if (b.flags & kLargeSizes) {
      if (size < kFileFields + 8) return std::unexpected(std::string("A RAR file header is too short"));
      unpacked |= static_cast<std::uint64_t>(le32(h + 36)) << 32;
      name_at += 8;
    }
    const std::size_t name_size = le16(h + 26);
    if (name_at + name_size > size) return std::unexpected(std::string("A RAR file header is damaged (its name runs past it)"));
    const unsigned host_os = h[15], version = h[24], method = h[25];
    const std::uint32_t attributes = le32(h + 28);
    RarEntry e;
    e.header.name = entry_name(h + name_at, name_size, (b.flags & kUnicodeName) != 0);
    e.header.size = unpacked;
    e.header.size_known = true;
    e.header.compressed = b.data_size;
    e.header.kind = kind_of(host_os, attributes, b.flags);
    e.crc = le32(h + 16);
    e.version = version;
    e.stored = method == 0x30;
    e.dictionary = (b.flags & kDirectoryBits) == kDirectoryBits ? 0 : std::uint64_t{0x10000} << ((b.flags >> 5) & 7);
    e.split_after = (b.flags & kIntoNext) != 0;
    e.pieces.push_back({volume, b.data_offset, b.data_size});
    if (b.flags & kEncrypted) {
      e.header.encrypted = true;
      if (version >= 29) {
        e.cipher = Cipher::Rar3Aes;
        if (!(b.flags & kSalt) || name_at + name_size + 8 > size)
          return std::unexpected(qlb::format("The header of '{}' lacks its encryption salt", e.header.name));
        std::memcpy(e.salt.data(), h + name_at + name_size, 8);
      } else {
        e.cipher = Cipher::Legacy;
        e.unsupported = qlb::format("'{}' is encrypted with the cipher of RAR {}.{}, which is not supported (password "
                                    "protection of RAR 1.5 and 2.x archives)",
                                    e.header.name, version / 10, version % 10);
      }
    }
    if (e.header.kind == EntryKind::Folder || e.header.kind == EntryKind::Link) e.header.compressed = 0;
    // RAR 2.0 and later mark each file that continues the solid stream; RAR 1.5
    // has only the archive's flag.
    e.solid = version < 20 ? archive_.solid && !archive_.entries.empty() : (b.flags & kSolidFile) != 0;

    e.pieces.back().salt = e.salt;
    last_split_ = e.split_after;
    return add_walked_entry(archive_, std::move(e), (b.flags & kFromPrevious) != 0, b.data_size, volumes_, volume);
  }

  VolumeSet& volumes_;
  const ReaderOptions& options_;
  RarArchive archive_;
  unsigned archive_flags_ = 0;
  bool last_split_ = false;
  bool encrypted_now_ = false;  // the blocks from here on are encrypted
  std::map<std::array<std::uint8_t, 8>, Rar3Key> keys_;
};

}  // namespace

std::expected<RarArchive, std::string> walk_rar4(VolumeSet& volumes, std::uint64_t start, const ReaderOptions& options) {
  Walker walker(volumes, options);
  auto archive = walker.run(start);
  if (archive) archive->generation = 4;
  return archive;
}

std::string not_first_volume_text(const std::string& path) {
  return qlb::format("'{}' is a later volume of a RAR set, not its first: open the first volume", base_name(path));
}
std::expected<void, std::string> add_walked_entry(RarArchive& archive, RarEntry e, bool from_previous,
                                                  std::uint64_t data_size, const VolumeSet& volumes, std::size_t volume) {
  if (from_previous) {
    if (archive.entries.empty() || !archive.entries.back().split_after)
      return std::unexpected(not_first_volume_text(volumes.name(0)));
    RarEntry& whole = archive.entries.back();
    if (whole.header.name != e.header.name)
      return std::unexpected(qlb::format("The volume '{}' does not continue '{}'", base_name(volumes.name(volume)),
                                         whole.header.name));
    whole.pieces.push_back(e.pieces.back());
    whole.header.compressed += data_size;
    whole.split_after = e.split_after;
    // Each part's header carries the checksums of its own part; the last one's are the file's.
    whole.crc = e.crc;
    whole.blake2sp = e.blake2sp;
    return {};
  }
  if (!archive.entries.empty() && archive.entries.back().split_after)
    return std::unexpected(qlb::format("The data of '{}' breaks off at the end of a volume", archive.entries.back().header.name));
  archive.entries.push_back(std::move(e));
  return {};
}

std::string headers_need_password_text() {
  return "The RAR archive's file list is encrypted: a password is needed to open it";
}
std::string headers_wrong_password_text() {
  return "The password is incorrect: the RAR archive's file list does not decrypt";
}

}  // namespace qlb::multiformat::rar
