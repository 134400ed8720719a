/*
 * Opens a RAR file by searching its start for the RAR 5 or RAR 4 signature, walks the headers into
 * a RarArchive and wraps it in a reader that hands out entries in order. Every extraction goes
 * through decode, which derives the keys for each piece and caches them by salt. decode keeps one
 * decoder alive per algorithm family and records in decoded_ which entry that decoder last
 * finished. For a solid entry, extract_entry walks back to the nearest point the stream can resume
 * from and decodes the entries in between into nothing. next_entry must come before extract_entry
 * or skip_entry, and each entry's data can be read once.
 */
#include "rar_reader.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "quillbark/common/format.hpp"
#include "rar_archive.hpp"
#include "rar_crypto.hpp"
#include "rar_entry_data.hpp"

namespace qlb::multiformat {
namespace {

using namespace rar;

// 512 << 20 bytes, i.e. 512 MiB, used when the options set no memory limit.
constexpr std::uint64_t kDefaultMemoryLimit = 512ull << 20;
// 1 MiB of the first volume is searched for a signature; the lead buffer adds 8 bytes so a
// signature starting near the end of that span still fits whole.
constexpr std::size_t kSfxSearch = 1 << 20;

std::string need_password_text(const std::string& name) {
  return qlb::format("'{}' is encrypted: a password is needed", name);
}
std::string wrong_password_text(const std::string& name) {
  return qlb::format("The password for '{}' is incorrect", name);
}

class RarReader final : public FormatReader {
 public:
  // An empty password is kept as none, so an encrypted entry then fails asking for a password
  // instead of deriving keys.
  RarReader(std::unique_ptr<VolumeSet> volumes, RarArchive archive, const ReaderOptions& options)
      : volumes_(std::move(volumes)),
        archive_(std::move(archive)),
        password_(options.password && !options.password->empty() ? options.password : std::nullopt),
        memory_limit_(options.memory_limit.value_or(kDefaultMemoryLimit)),
        entry_size_limit_(options.entry_size_limit) {}

  std::expected<std::optional<EntryHeader>, std::string> next_entry() override {
    // Past the last entry, a recorded stop text is returned as an error exactly once; later calls
    // return an empty optional, which means the end.
    if (next_ >= archive_.entries.size()) {
      if (archive_.stop && !stop_reported_) {
        stop_reported_ = true;
        return std::unexpected(*archive_.stop);
      }
      return std::optional<EntryHeader>();
    }
    // current_ names the entry just handed out, and clearing data_done_ allows one read of its
    // data.
    current_ = next_++;
    data_done_ = false;
    return std::optional<EntryHeader>(archive_.entries[current_].header);
  }

  // Passing over data decodes nothing: in a solid archive the entries passed over
  // are decoded only when a later entry is extracted.
  std::expected<void, std::string> skip_entry() override {
    data_done_ = true;
    return {};
  }

  std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) override {
    // current_ starts at size_t(-1), so extracting before the first next_entry fails here.
    if (current_ >= archive_.entries.size()) return std::unexpected(std::string("There is no entry to extract"));
    const RarEntry& e = archive_.entries[current_];
    if (data_done_) return std::unexpected(qlb::format("The data of '{}' was already read", e.header.name));
    data_done_ = true;
    // Entries other than files carry no data: nothing is written and 0 bytes are reported, without
    // touching the decoder.
    if (e.header.kind != EntryKind::File) return 0;
    // The limit is checked against the header's size before any decoding or replaying starts.
    if (entry_size_limit_ && e.header.size > *entry_size_limit_)
      return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", e.header.name, *entry_size_limit_));
    // Stored entries need no solid chain, since decode hands read_entry_data no decoder for them.
    if (e.stored) return decode(current_, &out);
    // A solid entry needs every compressed entry before it since the stream began.
    std::size_t from = current_;
    // Example: entries 0 (not solid), 1 and 2 (solid), nothing decoded yet, extracting 2: from
    // moves to 1, then to 0, where the loop stops; 0 and 1 are decoded and dropped, then 2 is
    // written. If decoded_ were 1, the loop would stop at once and only 2 would be decoded.
    if (e.solid) {
      std::size_t previous = current_;
      while (previous > 0) {
        --previous;
        const RarEntry& p = archive_.entries[previous];
        if (!takes_part(p)) continue;
        if (decoded_ && *decoded_ == previous) break;  // the decoder stands just before this entry
        from = previous;
        if (!p.solid) break;
      }
    }
    // Stored, unsupported and non-file entries in the range are skipped, as they never fed the
    // stream; a failure stops the extraction and names both entries.
    for (std::size_t i = from; i < current_; ++i) {
      if (!takes_part(archive_.entries[i])) continue;
      if (auto dropped = decode(i, nullptr); !dropped)
        return std::unexpected(qlb::format("'{}' cannot be unpacked, as the solid data before it fails: {}",
                                           e.header.name, dropped.error()));
    }
    return decode(current_, &out);
  }

 private:
  // Whether an entry's data belongs to the compressed stream.
  static bool takes_part(const RarEntry& e) { return e.header.kind == EntryKind::File && !e.stored && !e.unsupported; }

  std::expected<std::uint64_t, std::string> decode(std::size_t index, EntryWriter* out) {
    const RarEntry& e = archive_.entries[index];
    // Unsupported entries fail with their recorded text before any key is derived.
    if (e.unsupported) return std::unexpected(*e.unsupported);
    auto keys = keys_for(e);
    if (!keys) return std::unexpected(keys.error());
    SolidDecoder* decoder = nullptr;
    if (!e.stored) {
      // Archives updated by several RAR versions mix their algorithms; each needs its own decoder.
      if (!decoder_ || decoder_family_ != family(e.version)) {
        decoder_.reset();
        auto made = make_decoder(e, dictionary(), memory_limit_);
        if (!made) return std::unexpected(made.error());
        decoder_ = std::move(*made);
        decoder_family_ = family(e.version);
      }
      decoder = decoder_.get();
    }
    // Cleared before reading, so a failed read leaves no entry recorded and the next solid
    // extraction replays from the last non-solid entry. A stored entry also clears it, as it
    // passes no decoder.
    decoded_.reset();
    auto result = read_entry_data(*volumes_, e, std::move(*keys), decoder, out);
    if (!result) {
      // Without a verifier, ciphertext under a wrong key reads as damaged data.
      if (e.cipher != Cipher::None && !e.check) return std::unexpected(qlb::format("{} (or the data is damaged: {})",
                                                                                 wrong_password_text(e.header.name), result.error()));
      return std::unexpected(result.error());
    }
    if (decoder) decoded_ = index;
    return result;
  }

  static unsigned family(unsigned version) {
    // Example: version 36 gives 29, 26 gives 20, 10 gives 15; any value from 50 up gives 50.
    return version >= 50 ? 50 : version >= 29 ? 29 : version >= 20 ? 20 : 15;
  }

  // The largest dictionary of the archive: one decoder serves the whole solid stream.
  std::uint64_t dictionary() const {
    // Zero when no entry takes part in the compressed stream.
    std::uint64_t largest = 0;
    for (const auto& e : archive_.entries)
      if (takes_part(e)) largest = std::max(largest, e.dictionary);
    return largest;
  }

  // Builds one cipher per piece, since each piece's header carries its own salt (and for RAR 5 its
  // own IV and KDF count). Derived keys are cached per reader, so pieces and entries sharing a
  // salt derive only once.
  std::expected<EntryKeys, std::string> keys_for(const RarEntry& e) {
    EntryKeys keys;
    if (e.cipher == Cipher::None) return keys;
    if (!password_) return std::unexpected(need_password_text(e.header.name));
    for (const Piece& piece : e.pieces) {
      if (e.cipher == Cipher::Rar3Aes) {
        std::array<std::uint8_t, 8> salt;
        // Only the first 8 bytes of the piece's salt are used as the RAR 3 salt and cache key.
        std::memcpy(salt.data(), piece.salt.data(), 8);
        auto it = rar3_keys_.find(salt);
        if (it == rar3_keys_.end())
          it = rar3_keys_.emplace(salt, derive_rar3_key(*password_, std::span<const std::uint8_t, 8>(salt))).first;
        auto cipher = CbcDecryptor::create(it->second.key, it->second.iv);
        if (!cipher) return std::unexpected(cipher.error());
        keys.ciphers.push_back(std::move(*cipher));
        continue;
      }
      // RAR 5 keys are cached by salt together with the KDF count, since the same salt with
      // another count gives other keys.
      auto id = std::make_pair(piece.salt, piece.kdf_count);
      auto it = rar5_keys_.find(id);
      if (it == rar5_keys_.end())
        it = rar5_keys_.emplace(id, derive_rar5_keys(*password_, std::span<const std::uint8_t, 16>(piece.salt), piece.kdf_count)).first;
      // Only the first piece's derivation is compared with the entry's check value; later pieces
      // are not checked.
      if (&piece == &e.pieces.front() && e.check && *e.check != it->second.check)
        return std::unexpected(wrong_password_text(e.header.name));
      auto cipher = CbcDecryptor::create(it->second.key, std::span<const std::uint8_t, 16>(piece.iv));
      if (!cipher) return std::unexpected(cipher.error());
      keys.ciphers.push_back(std::move(*cipher));
      // Overwritten for each piece, so after the loop it holds the keys of the last piece.
      keys.rar5 = it->second;  // the last part's header holds the tweaked checksums
    }
    return keys;
  }

  std::unique_ptr<VolumeSet> volumes_;
  RarArchive archive_;
  std::optional<std::string> password_;
  std::uint64_t memory_limit_;
  std::optional<std::uint64_t> entry_size_limit_;
  // current_ starts out of range so that extract_entry fails until next_entry has run.
  std::size_t next_ = 0, current_ = static_cast<std::size_t>(-1);
  bool data_done_ = true, stop_reported_ = false;
  std::unique_ptr<SolidDecoder> decoder_;
  unsigned decoder_family_ = 0;
  // Empty when no decoder state can be continued; a solid entry is then replayed from the start of
  // its run.
  std::optional<std::size_t> decoded_;  // the entry the decoder last finished
  std::map<std::array<std::uint8_t, 8>, Rar3Key> rar3_keys_;
  std::map<std::pair<std::array<std::uint8_t, 16>, unsigned>, Rar5Keys> rar5_keys_;
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_rar(const OpenRequest& request) {
  auto volumes = std::make_unique<VolumeSet>();
  if (auto opened = volumes->open_first(std::string(request.path)); !opened) return std::unexpected(opened.error());
  // The signature may follow a self-extracting stub.
  std::string lead(static_cast<std::size_t>(std::min<std::uint64_t>(volumes->length(0), kSfxSearch + 8)), '\0');
  if (auto got = volumes->read(0, 0, lead.data(), lead.size()); !got) return std::unexpected(got.error());
  // Both signatures are looked for; npos compares as the largest value, so the one that appears
  // first wins, and a lone RAR 4 signature also picks walk_rar4.
  const std::size_t v5 = lead.find(std::string_view("Rar!\x1A\x07\x01\x00", 8));
  const std::size_t v4 = lead.find(std::string_view("Rar!\x1A\x07\x00", 7));
  if (v5 == std::string::npos && v4 == std::string::npos) return std::unexpected(std::string("The file is not a RAR archive"));
  std::expected<RarArchive, std::string> archive =
      v5 < v4 ? walk_rar5(*volumes, v5 + 8, request.options) : walk_rar4(*volumes, v4 + 7, request.options);
  if (!archive) return std::unexpected(archive.error());
  return std::make_unique<RarReader>(std::move(volumes), std::move(*archive), request.options);
}

}  // namespace qlb::multiformat
