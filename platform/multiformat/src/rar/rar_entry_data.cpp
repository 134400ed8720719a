/*
 * Turns an entry's packed bytes into its content and checks the result. PackedReader walks the
 * entry's pieces in order in 64 KiB reads, decrypting each piece with the cipher at the same
 * index. read_entry_data either copies those bytes up to the entry size or feeds them to a
 * SolidDecoder from make_decoder. All output passes through one lambda that updates the CRC-32,
 * the optional BLAKE2sp hash and the byte count before writing. The two SolidDecoder wrappers let
 * one decoder carry state across consecutive files of a solid stream.
 */
#include "rar_entry_data.hpp"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "quillbark/codecs/rar.hpp"
#include "quillbark/codecs/rar5.hpp"
#include "blake2sp.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::rar {
namespace {

// As a multiple of 16, each read is whole AES blocks, except possibly the last read of a piece,
// which the encrypted path checks separately.
constexpr std::size_t kChunk = 64 * 1024;  // a multiple of the AES block

class Rar5Solid final : public SolidDecoder {
 public:
  explicit Rar5Solid(std::unique_ptr<codecs::Rar5Decoder> d) : d_(std::move(d)) {}
  void start_file(std::uint64_t size, bool solid) override { d_->start_file(size, solid); }
  codecs::StreamDecoder& stream() override { return *d_; }

 private:
  std::unique_ptr<codecs::Rar5Decoder> d_;
};

class Rar4Solid final : public SolidDecoder {
 public:
  explicit Rar4Solid(std::unique_ptr<codecs::RarDecoder> d) : d_(std::move(d)) {}
  void start_file(std::uint64_t size, bool solid) override { d_->start_file(size, solid); }
  codecs::StreamDecoder& stream() override { return *d_; }

 private:
  std::unique_ptr<codecs::RarDecoder> d_;
};

// Hands out the entry's packed bytes in order, each piece decrypted under its own cipher.
class PackedReader {
 public:
  // Borrows the volumes, the entry and the ciphers. The ciphers vector is empty when nothing is
  // encrypted; otherwise it is indexed by piece number.
  PackedReader(const VolumeSet& volumes, const RarEntry& entry, std::vector<std::unique_ptr<CbcDecryptor>>& ciphers)
      : volumes_(volumes), entry_(entry), ciphers_(ciphers) {}

  std::expected<std::size_t, std::string> read(std::vector<std::uint8_t>& buffer) {
    buffer.resize(kChunk);
    // Steps over finished and zero-length pieces first, so a read returns 0 only once no data
    // remains.
    while (piece_ < entry_.pieces.size() && at_ == entry_.pieces[piece_].length) {
      ++piece_;
      at_ = 0;
    }
    if (piece_ >= entry_.pieces.size()) {
      buffer.clear();
      return 0;
    }
    // One piece at a time: a cipher never runs across a volume boundary.
    const Piece& p = entry_.pieces[piece_];
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, p.length - at_));
    auto got = volumes_.read(p.volume, p.offset + at_, buffer.data(), take);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(qlb::format("The data of '{}' runs past the end of its volume", entry_.header.name));
    at_ += take;
    // Each piece's cipher keeps its CBC state between reads, so every chunk must be read once and
    // in order.
    if (!ciphers_.empty()) {
      if (take % 16 != 0)
        return std::unexpected(qlb::format("The encrypted data of '{}' is not a whole number of AES blocks", entry_.header.name));
      if (auto d = ciphers_[piece_]->decrypt({buffer.data(), take}); !d) return std::unexpected(d.error());
    }
    buffer.resize(take);
    return take;
  }
  // Repeats read's skip loop without moving, so the caller can tell whether the chunk just read
  // was the last.
  bool done() const {
    std::size_t p = piece_;
    std::uint64_t at = at_;
    while (p < entry_.pieces.size() && at == entry_.pieces[p].length) {
      ++p;
      at = 0;
    }
    return p >= entry_.pieces.size();
  }

 private:
  const VolumeSet& volumes_;
  const RarEntry& entry_;
  std::vector<std::unique_ptr<CbcDecryptor>>& ciphers_;
  std::size_t piece_ = 0;
  std::uint64_t at_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<SolidDecoder>, std::string> make_decoder(const RarEntry& entry, std::uint64_t dictionary,
                                                                       std::uint64_t memory_limit) {
  if (entry.version >= 50) {
    auto d = codecs::Rar5Decoder::create(dictionary, memory_limit);
    if (!d) return std::unexpected(d.error());
    return std::make_unique<Rar5Solid>(std::move(*d));
  }
  // Version 15 maps to the 1.5 codec, 20 and 26 to the 2.0 codec, and 29 and 36 to the 2.9 codec.
  // Any other number is rejected below and shown as major.minor, so 23 reads as 2.3.
  codecs::RarVersion version = entry.version == 15 ? codecs::RarVersion::v15
                               : entry.version < 29 ? codecs::RarVersion::v20
                                                    : codecs::RarVersion::v29;
  if (entry.version != 15 && entry.version != 20 && entry.version != 26 && entry.version != 29 && entry.version != 36)
    return std::unexpected(qlb::format("'{}' needs RAR version {}.{} to unpack, which is not supported", entry.header.name,
                                       entry.version / 10, entry.version % 10));
  // The older codecs take a 32-bit dictionary size.
  auto d = codecs::make_rar_decoder(version, static_cast<std::uint32_t>(dictionary), memory_limit);
  if (!d) return std::unexpected(d.error());
  return std::make_unique<Rar4Solid>(std::move(*d));
}

std::expected<std::uint64_t, std::string> read_entry_data(const VolumeSet& volumes, const RarEntry& entry, EntryKeys keys,
                                                          SolidDecoder* decoder, EntryWriter* out) {
  PackedReader packed(volumes, entry, keys.ciphers);
  std::vector<std::uint8_t> in;
  // No output buffer is made without a decoder; stored data is emitted straight from the read
  // buffer.
  std::vector<std::byte> decoded(decoder ? kChunk : 0);
  std::uint64_t written = 0;
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::optional<Blake2sp> hash;
  if (entry.blake2sp) hash.emplace();
  const std::uint64_t size = entry.header.size;
  auto emit = [&](const void* bytes, std::size_t n) -> std::expected<void, std::string> {
    crc = static_cast<std::uint32_t>(crc32(crc, static_cast<const Bytef*>(bytes), static_cast<uInt>(n)));
    if (hash) hash->update({static_cast<const std::uint8_t*>(bytes), n});
    written += n;
    if (out) return out->write({static_cast<const char*>(bytes), n});
    return {};
  };
  if (decoder) decoder->start_file(size, entry.solid);
  // A stored empty file reads nothing at all. With a decoder, at least one decode call is made,
  // even for size 0.
  bool finished = size == 0 && !decoder;
  while (!finished) {
    auto got = packed.read(in);
    if (!got) return std::unexpected(got.error());
    const bool last = packed.done();
    if (!decoder) {
      // Bytes past the unpacked size, such as trailing AES padding, are dropped: a 100-byte file
      // in 112 encrypted bytes emits 100.
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(*got, size - written));
      if (auto e = emit(in.data(), take); !e) return std::unexpected(e.error());
      if (written == size) break;
      if (last) break;
      continue;
    }
    std::span<const std::byte> pending(reinterpret_cast<const std::byte*>(in.data()), *got);
    for (;;) {
      // `last` tells the decoder that no input follows this chunk.
      auto step = decoder->stream().decode(pending, decoded, last);
      if (!step) return std::unexpected(step.error());
      pending = pending.subspan(step->consumed);
      if (step->produced > 0) {
        if (auto e = emit(decoded.data(), step->produced); !e) return std::unexpected(e.error());
      }
      if (step->finished) {
        finished = true;
        break;
      }
      // Goes back for more input only when this chunk is used up and the output buffer was not
      // filled, since a full buffer may mean more output is waiting.
      if (pending.empty() && step->produced < decoded.size()) break;
    }
    // Out of input without the decoder finishing, the loop falls through to the size check below.
    if (!finished && last) break;
  }
  if (written < size)
    return std::unexpected(qlb::format("The data of '{}' ended after {} of its {} bytes", entry.header.name, written, size));
  if (entry.crc) {
    std::uint32_t expected = *entry.crc;
    // Under the tweak flag, the stored CRC is an HMAC of the real one, so the same tweak is
    // applied when RAR 5 keys are given. Without keys, the plain CRC is compared.
    std::uint32_t actual = entry.tweaked_crc && keys.rar5 ? tweak_rar5_crc(*keys.rar5, crc) : crc;
    if (actual != expected) return std::unexpected(qlb::format("'{}' is damaged: its CRC-32 does not match", entry.header.name));
  }
  if (hash) {
    std::array<std::uint8_t, 32> digest = hash->final();
    // The stored digest is tweaked the same way, under the same flag, and is replaced by its HMAC
    // under the hash key.
    if (entry.tweaked_crc && keys.rar5) digest = tweak_rar5_hash(*keys.rar5, digest);
    if (digest != *entry.blake2sp)
      return std::unexpected(qlb::format("'{}' is damaged: its BLAKE2sp hash does not match", entry.header.name));
  }
  return written;
}

}  // namespace qlb::multiformat::rar
