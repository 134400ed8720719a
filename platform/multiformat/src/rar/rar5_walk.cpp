// RAR 5: after the 8-byte signature, headers of CRC-32, a size and a type in
// variable-length numbers, an optional extra area of typed records and an
// optional data area. With encrypted headers (an archive encryption header comes
// first) each later header is a 16-byte IV and the header under AES-256, padded
// to 16 bytes; data areas are encrypted per file, by the file's own record.
#include <zlib.h>

#include <cstring>
#include <map>

#include "quillbark/common/charset.hpp"
#include "quillbark/common/format.hpp"
#include "rar_archive.hpp"
#include "rar_crypto.hpp"

namespace qlb::multiformat::rar {
namespace {

// 2u << 20 is 2,097,152 bytes. read_header rejects a header size above this, and a size of zero,
// before it allocates the header buffer.
constexpr std::uint64_t kMaxHeader = 2u << 20;  // the format's own bound on a header
constexpr std::uint64_t kMainHead = 1, kFileHead = 2, kServiceHead = 3, kCryptHead = 4, kEndHead = 5;
// These are the common header flags. The first two say that an extra area or a data area follows,
// and their sizes then come after the flags. The last two mark file data that continues from the
// previous volume or into the next one.
constexpr std::uint64_t kHasExtra = 0x01, kHasData = 0x02, kFromPrevious = 0x08, kIntoNext = 0x10;

// Reads little-endian base-128 numbers and fixed fields from one header, never past it.
class Fields {
 public:
  // Views `n` bytes at `p` without owning them, so the buffer must outlive the reader. The
  // position starts at 0 and only moves forward.
  Fields(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  // Each byte gives 7 bits, lowest first, and a clear top bit ends the number: 0x96 0x01 gives
  // 0x16 | 1 << 7 = 150. At most ten bytes are taken. It fails if the bytes run out or if the
  // tenth byte still has its top bit set, and it then leaves the position wherever reading
  // stopped.
  bool vint(std::uint64_t& v) {
    v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (at_ >= n_) return false;
      std::uint8_t b = p_[at_++];
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool bytes(void* out, std::size_t size) {
    // The check compares against `n_ - at_` rather than adding to `at_`. Every method keeps `at_`
    // at or below `n_`, so the subtraction cannot wrap.
    if (size > n_ - at_) return false;
    std::memcpy(out, p_ + at_, size);
    at_ += size;
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint8_t b[4];
    if (!bytes(b, 4)) return false;
    v = b[0] | static_cast<std::uint32_t>(b[1]) << 8 | static_cast<std::uint32_t>(b[2]) << 16 |
        static_cast<std::uint32_t>(b[3]) << 24;
    return true;
  }
  bool skip(std::uint64_t size) {
    if (size > n_ - at_) return false;
    at_ += static_cast<std::size_t>(size);
    return true;
  }
  std::size_t at() const { return at_; }
  std::size_t size() const { return n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t at_ = 0;
};

// One header in the form read_header leaves it: CRC and size removed, padding cut off, and offsets
// into `bytes` that separate the common fields, the type-specific fields and the extra area.
struct Header {
  std::uint64_t type = 0, flags = 0;
  std::vector<std::uint8_t> bytes;  // from the type field to the end of the header
  std::size_t fields_at = 0;        // where the type-specific fields start in `bytes`
  std::size_t extra_at = 0;         // where the extra area starts
  // data_offset is the absolute offset of the data area in its volume. data_size stays 0 when
  // kHasData is clear, so the next header then starts at data_offset.
  std::uint64_t data_offset = 0, data_size = 0;
};

// Maps the file-type bits of a Unix mode, as in POSIX S_IFMT, to an entry kind. Directories,
// symbolic links, character and block devices with FIFOs, and sockets get their own kinds. Regular
// files and any unrecognised value count as files.
EntryKind unix_kind(std::uint64_t mode) {
  switch (mode & 0xF000) {
    case 0x4000: return EntryKind::Folder;
    case 0xA000: return EntryKind::Link;
    case 0x2000: case 0x6000: case 0x1000: return EntryKind::Device;
    case 0xC000: return EntryKind::Other;
    default: return EntryKind::File;
  }
}

// Walks the headers of one RAR 5 archive through every volume it chains to and builds a
// RarArchive. Once an archive encryption header has been read, keys_ready_ makes read_header
// expect an IV and ciphertext for each later header in that volume.
class Walker {
 public:
  Walker(VolumeSet& volumes, const ReaderOptions& options) : volumes_(volumes), options_(options) {}

  // `start` is the offset in the first volume where the first header begins. Each pass reads one
  // header and moves `pos` past its data area, so headers are visited strictly in file order. The
  // loop ends only at an end-of-archive header without the next-volume flag, or on an error.
  std::expected<RarArchive, std::string> run(std::uint64_t start) {
    archive_.generation = 5;
    std::uint64_t pos = start;
    std::size_t volume = 0;
    for (;;) {
      if (pos == volumes_.length(volume)) {
        // A volume that ends without its end-of-archive header was cut short.
        return stop_with("The RAR archive is truncated: its end-of-archive header is missing");
      }
      auto header = read_header(volume, pos);
      if (!header) return stop_with(header.error());
      Header& h = *header;
      // Set before the header type is looked at, so the data area of a file, service or unknown
      // header is skipped whatever its type.
      pos = h.data_offset + h.data_size;
      // Bounded at the extra area, so the type-specific readers cannot stray into the extra
      // records.
      Fields f(h.bytes.data() + h.fields_at, h.extra_at - h.fields_at);
      if (h.type == kMainHead) {
        std::uint64_t flags = 0, number = 0;
        if (!f.vint(flags)) return stop_with(damaged());
        archive_flags_ = flags;
        // In the main header, flag 0x04 marks a solid archive. Flag 0x02 means a volume number
        // follows, and a number above 0 in the volume opened first fails the open, whatever has
        // been read.
        archive_.solid = (flags & 0x04) != 0;
        if ((flags & 0x02) && f.vint(number) && number > 0 && volume == 0)
          return std::unexpected(not_first_volume_text(volumes_.name(0)));
      } else if (h.type == kCryptHead) {
        // Errors here return directly instead of going through stop_with. A missing or wrong
        // password, or an unsupported scheme, therefore fails the open even when earlier volumes
        // already gave entries.
        if (auto keyed = read_crypt_header(f); !keyed) return std::unexpected(keyed.error());
      } else if (h.type == kFileHead) {
        if (auto file = add_file(h, f, volume); !file) return stop_with(file.error());
      } else if (h.type == kEndHead) {
        std::uint64_t flags = 0;
        if (!f.vint(flags)) return stop_with(damaged());
        // Flag 0x01 says another volume follows. Without it the archive ends here and
        // archive_.stop stays empty.
        if (!(flags & 0x01)) break;
        if (auto opened = volumes_.open_next(VolumeNaming::PartNumbers); !opened) {
          // If the next volume cannot be opened, a file still waiting for its next part is marked
          // unreadable with the same reason.
          if (!archive_.entries.empty() && archive_.entries.back().split_after)
            archive_.entries.back().unsupported = opened.error();
          return stop_with(opened.error());
        }
        // open_next appends the new volume, so it is the last one in the set.
        volume = volumes_.count() - 1;
        std::uint8_t signature[8];
        auto got = volumes_.read(volume, 0, signature, 8);
        if (!got) return stop_with(got.error());
        // The walk stops, keeping the entries of earlier volumes, in two cases: the read of the
        // first 8 bytes comes back false, or those bytes differ from the RAR 5 signature.
        if (!*got || std::memcmp(signature, "Rar!\x1A\x07\x01\x00", 8) != 0)
          return stop_with(qlb::format("The volume '{}' is not a RAR 5 volume", base_name(volumes_.name(volume))));
        pos = 8;
        keys_ready_ = false;  // each volume repeats its encryption header
      }
      // Service headers (comments, streams, recovery records) and unknown ones are passed over.
    }
    return std::move(archive_);
  }

 private:
  static std::string damaged() { return "A RAR header is damaged"; }
  static std::string truncated() { return "The RAR archive is truncated"; }

  // With no entry yet, the text becomes the open's error. Otherwise the partial archive is
  // returned as a success and the text is kept in `stop`.
  std::expected<RarArchive, std::string> stop_with(std::string text) {
    if (archive_.entries.empty()) return std::unexpected(std::move(text));
    archive_.stop = std::move(text);
    return std::move(archive_);
  }

  // The fields are a version vint, a flags vint, a one-byte log2 of the PBKDF2 iteration count and
  // a 16-byte salt. When flag 0x01 is set, a 12-byte password check value follows. Comparing it
  // with the value derived from the password catches a wrong password here, instead of as a CRC
  // mismatch on the next header.
  std::expected<void, std::string> read_crypt_header(Fields& f) {
    std::uint64_t version = 0, flags = 0;
    std::uint8_t count = 0;
    std::array<std::uint8_t, 16> salt{};
    if (!f.vint(version) || !f.vint(flags) || !f.bytes(&count, 1) || !f.bytes(salt.data(), 16)) return std::unexpected(damaged());
    if (version != 0) return std::unexpected(qlb::format("The RAR archive uses encryption version {}, which is not supported", version));
    // Checked before any key is derived, because derivation runs 2^count iterations; the limit of
    // 24 allows up to 16,777,216.
    if (count > kMaxRar5KdfCount) return std::unexpected(std::string("The RAR archive's key derivation is too costly to try"));
    archive_.headers_encrypted = true;
    if (!options_.password || options_.password->empty()) return std::unexpected(headers_need_password_text());
    header_keys_ = keys_for(salt, count);
    if (flags & 0x01) {
      std::array<std::uint8_t, 12> check{};
      if (!f.bytes(check.data(), 12)) return std::unexpected(damaged());
      if (check != header_keys_.check) return std::unexpected(headers_wrong_password_text());
    }
    keys_ready_ = true;
    return {};
  }

  // Caches derived keys by salt and count. Each volume repeats its encryption header, and PBKDF2
  // is costly, so each pair is derived only once per walk. The returned reference stays valid
  // because std::map does not move elements when it inserts.
  const Rar5Keys& keys_for(const std::array<std::uint8_t, 16>& salt, unsigned count) {
    auto key = std::make_pair(salt, count);
    auto it = keys_.find(key);
    if (it == keys_.end())
      it = keys_.emplace(key, derive_rar5_keys(*options_.password, std::span<const std::uint8_t, 16>(salt), count)).first;
    return it->second;
  }

  // Reads the header at `pos` in `volume`. With encrypted headers it first takes a 16-byte IV,
  // decrypts the first 16 bytes to learn the size, and decrypts the rest with the same CBC chain.
  // It then verifies the CRC-32 and splits off the common fields. Example: an unencrypted header
  // whose size, 30, fits one byte spans 4 + 1 + 30 = 35 bytes; encrypted, it is stored as 48 bytes
  // after its IV.
  std::expected<Header, std::string> read_header(std::size_t volume, std::uint64_t pos) {
    std::uint64_t at = pos;
    std::unique_ptr<CbcDecryptor> cipher;
    if (keys_ready_) {
      std::array<std::uint8_t, 16> iv{};
      auto got = volumes_.read(volume, at, iv.data(), 16);
      if (!got) return std::unexpected(got.error());
      if (!*got) return std::unexpected(truncated());
      at += 16;
      auto made = CbcDecryptor::create(header_keys_.key, std::span<const std::uint8_t, 16>(iv));
      if (!made) return std::unexpected(made.error());
      cipher = std::move(*made);
    }
    // CRC-32 and a size of at most 3 bytes (the 2 MiB bound) fit the first 16 bytes.
    std::uint8_t lead[16];
    // Unencrypted, at most 7 bytes are taken (4 of CRC and 3 of size), and fewer near the end of
    // the volume. Encrypted, a whole AES block is needed before anything can be decrypted.
    std::size_t lead_size = cipher ? 16 : static_cast<std::size_t>(std::min<std::uint64_t>(7, volumes_.length(volume) - at));
    // Fewer than 5 bytes cannot hold the CRC and even one size byte.
    if (at > volumes_.length(volume) || lead_size < 5) return std::unexpected(truncated());
    auto got = volumes_.read(volume, at, lead, lead_size);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(truncated());
    if (cipher) {
      if (auto d = cipher->decrypt({lead, 16}); !d) return std::unexpected(d.error());
    }
    // The size vint starts just after the CRC. Afterwards, sizes.at() is the vint's length in
    // bytes.
    Fields sizes(lead + 4, lead_size - 4);
    std::uint64_t size = 0;
    if (!sizes.vint(size) || size == 0 || size > kMaxHeader)
      return std::unexpected(cipher ? headers_wrong_password_text() : damaged());
    const std::size_t total = 4 + sizes.at() + static_cast<std::size_t>(size);
    // The ciphertext is padded to whole AES blocks, so a total of 37 bytes is stored as 48.
    const std::size_t stored = cipher ? (total + 15) / 16 * 16 : total;
    if (stored > volumes_.length(volume) - at) return std::unexpected(truncated());
    std::vector<std::uint8_t> raw(stored);
    // The lead bytes already read, and decrypted when encrypted, are reused; only the remainder
    // after them is read from the volume.
    std::memcpy(raw.data(), lead, std::min(stored, lead_size));
    if (stored > lead_size) {
      auto rest = volumes_.read(volume, at + lead_size, raw.data() + lead_size, stored - lead_size);
      if (!rest) return std::unexpected(rest.error());
      if (!*rest) return std::unexpected(truncated());
      if (cipher) {
        // Continues the CBC chain of the decryptor that handled `lead`. Starting at raw.data() +
        // 16 skips the block that is already decrypted.
        if (auto d = cipher->decrypt({raw.data() + 16, stored - 16}); !d) return std::unexpected(d.error());
      }
    }
    const std::uint32_t stored_crc = raw[0] | static_cast<std::uint32_t>(raw[1]) << 8 |
                                     static_cast<std::uint32_t>(raw[2]) << 16 | static_cast<std::uint32_t>(raw[3]) << 24;
    // The CRC covers the size field and the header (bytes 4 up to `total`) and leaves out the
    // padding.
    if (static_cast<std::uint32_t>(crc32(0, raw.data() + 4, static_cast<uInt>(total - 4))) != stored_crc)
      return std::unexpected(cipher ? headers_wrong_password_text() : std::string("A RAR header is damaged (its CRC does not match)"));
    Header h;
    // Keeps the bytes from the type field on, dropping the CRC, the size and the padding.
    h.bytes.assign(raw.begin() + static_cast<std::ptrdiff_t>(4 + sizes.at()), raw.begin() + static_cast<std::ptrdiff_t>(total));
    Fields f(h.bytes.data(), h.bytes.size());
    std::uint64_t extra = 0;
    if (!f.vint(h.type) || !f.vint(h.flags)) return std::unexpected(damaged());
    // The extra-area size and the data size appear in this order, each only when its flag is set;
    // otherwise `extra` and data_size stay 0.
    if ((h.flags & kHasExtra) && !f.vint(extra)) return std::unexpected(damaged());
    if ((h.flags & kHasData) && !f.vint(h.data_size)) return std::unexpected(damaged());
    h.fields_at = f.at();
    // The extra area is the tail of the header, so it cannot be larger than what remains after the
    // common fields.
    if (extra > h.bytes.size() - h.fields_at) return std::unexpected(damaged());
    h.extra_at = h.bytes.size() - static_cast<std::size_t>(extra);
    // `at` was already advanced past the IV, so data starts right after the stored header, padding
    // included.
    h.data_offset = at + stored;
    // Subtracting from the volume length keeps a huge data size from overflowing the comparison.
    if (h.data_size > volumes_.length(volume) - h.data_offset) return std::unexpected(truncated());
    return h;
  }

  // Builds an entry from a file header. `f` sits at the type-specific fields: file flags, unpacked
  // size and attributes, then an mtime and a CRC when flags 0x02 and 0x04 are set, then
  // compression info, host OS and the name. Extra records can then add encryption, a BLAKE2sp hash
  // or a link kind. Problems that only block extraction go into `unsupported`; only malformed
  // fields fail the header.
  std::expected<void, std::string> add_file(const Header& h, Fields& f, std::size_t volume) {
    std::uint64_t file_flags = 0, unpacked = 0, attributes = 0, compression = 0, host = 0, name_size = 0;
    std::uint32_t mtime = 0, crc = 0;
    if (!f.vint(file_flags) || !f.vint(unpacked) || !f.vint(attributes)) return std::unexpected(damaged());
    if ((file_flags & 0x02) && !f.u32(mtime)) return std::unexpected(damaged());
    if ((file_flags & 0x04) && !f.u32(crc)) return std::unexpected(damaged());
    // The name length is checked against the bytes left, so the name read below cannot fail and
    // its result is not tested.
    if (!f.vint(compression) || !f.vint(host) || !f.vint(name_size) || name_size > f.size() - f.at())
      return std::unexpected(damaged());
    std::string name(static_cast<std::size_t>(name_size), '\0');
    f.bytes(name.data(), name.size());

    RarEntry e;
    e.header.name = charset::utf8_lossy(name);
    e.header.size = unpacked;
    // File flag 0x08 marks an unknown unpacked size.
    e.header.size_known = !(file_flags & 0x08);
    e.header.compressed = h.data_size;
    // Flag 0x01 marks a directory. Host 1 is Unix, whose attributes hold a mode for unix_kind;
    // entries from other hosts are plain files.
    e.header.kind = (file_flags & 0x01) ? EntryKind::Folder : host == 1 ? unix_kind(attributes) : EntryKind::File;
    if (file_flags & 0x04) e.crc = crc;
    // The compression info packs four fields. Bits 0-5 are the algorithm version, kept as 50 plus
    // that value so that make_decoder picks the RAR 5 codec. Bit 6 continues the solid stream,
    // bits 7-9 are the method (0 means stored), and bits 10-13 scale the dictionary.
    e.version = 50 + static_cast<unsigned>(compression & 0x3F);
    e.solid = (compression & 0x40) != 0;
    e.stored = ((compression >> 7) & 7) == 0;
    // Shifts 128 KiB by the field: a value of 5 gives 0x20000 << 5 = 4 MiB, and 15 gives 4 GiB.
    e.dictionary = std::uint64_t{0x20000} << ((compression >> 10) & 0xF);
    e.split_after = (h.flags & kIntoNext) != 0;
    // Records the data in this volume. add_walked_entry joins this piece onto the earlier entry
    // when the header continues a split file.
    e.pieces.push_back({volume, h.data_offset, h.data_size});
    // Only algorithm version 0 can be unpacked. The entry is still listed, with its reason kept
    // for extraction.
    if ((compression & 0x3F) != 0)
      e.unsupported = qlb::format("'{}' uses RAR compression version {}, which is not supported", e.header.name,
                                  compression & 0x3F);

    // Each record is a size vint followed by that many bytes, and those bytes begin with the
    // record type. Each record gets its own bounded reader, so any fields it does not read are
    // skipped along with the record.
    Fields extra(h.bytes.data() + h.extra_at, h.bytes.size() - h.extra_at);
    while (extra.at() < extra.size()) {
      std::uint64_t size = 0, type = 0;
      // A record must at least hold its type and must end inside the extra area.
      if (!extra.vint(size) || size == 0 || size > extra.size() - extra.at()) return std::unexpected(damaged());
      const std::size_t end = extra.at() + static_cast<std::size_t>(size);
      // Starts just after the size field, taken before `extra` skips the record.
      Fields record(h.bytes.data() + h.extra_at + extra.at(), static_cast<std::size_t>(size));
      extra.skip(size);
      if (!record.vint(type)) return std::unexpected(damaged());
      if (type == 1) {  // encryption
        std::uint64_t version = 0, flags = 0;
        std::uint8_t count = 0;
        // The encryption record holds a version, flags, a log2 iteration count, a 16-byte salt and
        // a 16-byte IV, then a 12-byte check value when flag 0x01 is set. Flag 0x02 means the CRC
        // and hash are stored tweaked by the hash key.
        if (!record.vint(version) || !record.vint(flags) || !record.bytes(&count, 1) || !record.bytes(e.salt.data(), 16) ||
            !record.bytes(e.iv.data(), 16))
          return std::unexpected(damaged());
        e.header.encrypted = true;
        e.cipher = Cipher::Rar5Aes;
        e.kdf_count = count;
        e.tweaked_crc = (flags & 0x02) != 0;
        if (flags & 0x01) {
          std::array<std::uint8_t, 12> check{};
          if (!record.bytes(check.data(), 12)) return std::unexpected(damaged());
          e.check = check;
        }
        // An unsupported scheme marks only this entry, so the rest of the archive can still be
        // listed.
        if (version != 0)
          e.unsupported = qlb::format("'{}' uses RAR encryption version {}, which is not supported", e.header.name, version);
        else if (count > kMaxRar5KdfCount)
          e.unsupported = qlb::format("The key derivation of '{}' is too costly to try", e.header.name);
      } else if (type == 2) {  // file hash: 0 is BLAKE2sp, the only kind there is
        std::uint64_t kind = 0;
        std::array<std::uint8_t, 32> digest{};
        if (!record.vint(kind)) return std::unexpected(damaged());
        // Other hash kinds are passed over, since their bytes lie inside the record being skipped.
        if (kind == 0) {
          if (!record.bytes(digest.data(), digest.size())) return std::unexpected(damaged());
          e.blake2sp = digest;
        }
      } else if (type == 5) {  // redirection: symbolic link, junction, hard link or file copy
        e.header.kind = EntryKind::Link;
      }
      (void)end;
    }
    // Folders, links, devices and other non-files report no compressed size.
    if (e.header.kind != EntryKind::File) e.header.compressed = 0;

    // Copies the encryption parameters onto the entry's only piece. A later part of a split file
    // brings its own parameters in its own piece.
    e.pieces.back().salt = e.salt;
    e.pieces.back().iv = e.iv;
    e.pieces.back().kdf_count = e.kdf_count;
    // kFromPrevious makes add_walked_entry attach this data to the waiting split entry instead of
    // adding a new entry.
    return add_walked_entry(archive_, std::move(e), (h.flags & kFromPrevious) != 0, h.data_size, volumes_, volume);
  }

  VolumeSet& volumes_;
  const ReaderOptions& options_;
  RarArchive archive_;
  std::uint64_t archive_flags_ = 0;
  // Set by a valid encryption header. It is cleared when the walk moves to a new volume, whose
  // headers start unencrypted until that volume's own encryption header.
  bool keys_ready_ = false;
  // The keys for the encrypted headers of the current volume.
  Rar5Keys header_keys_;
  // Derived keys by salt and log2 count, kept for the whole walk.
  std::map<std::pair<std::array<std::uint8_t, 16>, unsigned>, Rar5Keys> keys_;
};

}  // namespace

// Each call uses a fresh Walker, so no keys or state carry over from one archive to the next.
std::expected<RarArchive, std::string> walk_rar5(VolumeSet& volumes, std::uint64_t start, const ReaderOptions& options) {
  Walker walker(volumes, options);
  return walker.run(start);
}

}  // namespace qlb::multiformat::rar
