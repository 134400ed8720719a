// Streaming ZIP writer. Every entry gets a local header whose CRC and sizes are completed
// once its data is known, so no data descriptors are needed: entries whose output stays
// small are completed in memory and written in one piece; larger ones have their header
// patched in place. The end records switch to ZIP64 when the archive outgrows 32 bits.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "archive_layout.hpp"
#include "byte_order.hpp"
#include "crc32.hpp"
#include "deflate_encoder.hpp"
#include "dos_time.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/zip/aes_entry.hpp"

namespace qlb::zip {
namespace {

using detail::RecordBuilder;

constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::size_t kMaxNameSize = 65'505;
// Output held back before the entry is known complete; beyond it the header is patched later.
constexpr std::size_t kPendingLimit = 1 << 20;
constexpr std::uint8_t kAesStrength256 = 3;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kMadeByUnix = 3 << 8;

struct CentralEntry {
  std::string name;
  std::uint16_t version = 10;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // real method; 99 is written for AES entries
  bool aes = false;
  bool large_file = false;
  detail::DosTime time;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint32_t attributes = 0;
};

std::string io_error(std::string_view detail) { return qlb::format("i/o error: {}", detail); }
std::string too_large() { return "Large file option has not been set"; }

bool needs_utf8_flag(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

void append_aes_field(RecordBuilder& b, std::uint16_t method) {
  b.u16(detail::kAesExtraId).u16(7).u16(2).text("AE");
  b.bytes(std::array<std::byte, 1>{std::byte{kAesStrength256}});
  b.u16(method);
}

}  // namespace

struct Writer::Impl {
  struct Current {
    CentralEntry meta;
    std::unique_ptr<detail::DeflateEncoder> deflate;
    bool pieces = false;             // the data came as pieces compressed apart: the stream still needs its end
    std::optional<AesEntry> aes;
    std::vector<std::byte> pending;  // output not yet given to `out`; begins with the local header until it is
    bool header_out = false;         // the header left `pending`: complete it by seeking back
    std::size_t header_size = 0;
    std::uint64_t produced = 0;      // bytes after the local header (salt, verifier and data)
  };

  std::unique_ptr<Output> out;
  detail::WholeCompressor whole_compressor;
  std::vector<std::byte> spare_pending;  // capacity handed from one entry to the next
  std::vector<CentralEntry> entries;
  std::unordered_set<std::string> names;
  std::optional<Current> current;
  std::optional<std::uint64_t> directory_start;  // fixed by the first attempt at the end records
  bool done = false;

  std::expected<void, std::string> put(std::span<const std::byte> data) {
    if (auto r = out->write(data); !r) return std::unexpected(io_error(r.error()));
    return {};
  }

  std::expected<void, std::string> start(std::string_view name, const WriteOptions& options,
                                         std::optional<AesEntry> keys) {
    if (done || !out) return std::unexpected(io_error("the archive is already finished"));
    if (auto r = complete_current(); !r) return r;
    std::string key(name);
    if (names.contains(key)) return std::unexpected(qlb::format("invalid Zip archive: Duplicate filename: {}", key));
    if (name.size() >= kMaxNameSize)
      return std::unexpected(std::string(
          "invalid Zip archive: ZipLocalBlock + filename + extra fields must be less than 64KiB when combined"));

    Current c;
    CentralEntry& m = c.meta;
    m.name = key;
    m.method = options.method == Method::Deflate ? 8 : 0;
    m.aes = options.aes256_password.has_value() || keys.has_value();
    m.large_file = options.large_file;
    m.version = m.aes ? 51 : m.method == 8 ? 20 : 10;
    if (m.large_file) m.version = std::max(m.version, kVersionZip64);
    m.flags = static_cast<std::uint16_t>((m.aes ? 0x0001 : 0) | (needs_utf8_flag(name) ? 0x0800 : 0));
    m.time = detail::dos_time_from_unix(options.unix_time);
    m.attributes = (0100000u | (options.unix_permissions & 07777u)) << 16;
    m.offset = out->position();
    if (m.method == 8) c.deflate = std::make_unique<detail::DeflateEncoder>(options.level, whole_compressor);

    RecordBuilder h;
    h.u32(detail::kLocalHeaderSignature).u16(m.version).u16(m.flags).u16(m.aes ? detail::kAesMethod : m.method);
    h.u16(m.time.time).u16(m.time.date).u32(0).u32(m.large_file ? 0xFFFFFFFF : 0).u32(m.large_file ? 0xFFFFFFFF : 0);
    h.u16(static_cast<std::uint16_t>(name.size())).u16(static_cast<std::uint16_t>((m.large_file ? 20 : 0) + (m.aes ? 11 : 0)));
    h.text(name);
    if (m.large_file) h.u16(detail::kZip64ExtraId).u16(16).u64(0).u64(0);
    if (m.aes) append_aes_field(h, m.method);
    c.header_size = h.size();
    c.pending = std::move(spare_pending);
    c.pending.assign(h.data().begin(), h.data().end());

    if (m.aes) {
      if (!keys) {
        auto derived = AesEntry::start(*options.aes256_password);
        if (!derived) return std::unexpected(io_error(derived.error()));
        keys = std::move(*derived);
      }
      c.pending.insert(c.pending.end(), keys->salt().begin(), keys->salt().end());
      c.pending.insert(c.pending.end(), keys->verifier().begin(), keys->verifier().end());
      c.produced = keys->salt().size() + keys->verifier().size();
      c.aes = std::move(keys);
    }
    names.insert(std::move(key));
    current = std::move(c);
    return {};
  }

  // Appends compressed bytes (already in `pending` from `from` on): encrypts them and counts them.
  std::expected<void, std::string> seal_from(std::size_t from) {
    Current& c = *current;
    std::span<std::byte> fresh(c.pending.data() + from, c.pending.size() - from);
    if (c.aes)
      if (auto r = c.aes->encrypt(fresh); !r) return std::unexpected(io_error(r.error()));
    c.produced += fresh.size();
    return {};
  }

  // Seals what was queued from `from` on, then settles it.
  std::expected<void, std::string> settle_from(std::size_t from) {
    if (auto r = seal_from(from); !r) return r;
    return settle();
  }

  // Refuses an entry grown past the 32-bit limit and writes the queue out once it is long enough.
  std::expected<void, std::string> settle() {
    Current& c = *current;
    if (!c.meta.large_file && c.produced >= kMax32) {
      remove_current();
      return std::unexpected(too_large());
    }
    if (c.pending.size() >= kPendingLimit)
      if (auto r = drain(); !r) return r;
    return {};
  }

  std::expected<void, std::string> drain() {
    Current& c = *current;
    if (auto r = put(c.pending); !r) return r;
    c.pending.clear();
    c.header_out = true;
    return {};
  }

  std::expected<void, std::string> write(std::span<const std::byte> data) {
    if (!current) return std::unexpected(io_error("no file has been started"));
    Current& c = *current;
    if (c.pieces) return std::unexpected(io_error("the entry's data comes in pieces compressed apart"));
    if (!c.meta.large_file && data.size() >= kMax32 - c.meta.size) {
      remove_current();
      return std::unexpected(too_large());
    }
    c.meta.crc = detail::crc32_update(c.meta.crc, data);
    c.meta.size += data.size();
    while (!data.empty()) {
      std::span<const std::byte> piece = data.first(std::min<std::size_t>(data.size(), kPendingLimit));
      data = data.subspan(piece.size());
      std::size_t from = c.pending.size();
      if (c.deflate) {
        if (auto r = c.deflate->compress(piece, c.pending); !r) return std::unexpected(io_error(r.error()));
      } else {
        c.pending.insert(c.pending.end(), piece.begin(), piece.end());
      }
      if (auto r = settle_from(from); !r) return r;
    }
    return {};
  }

  std::expected<void, std::string> write_deflated(std::span<const std::byte> deflated, std::uint32_t crc,
                                                  std::uint64_t size) {
    if (!current) return std::unexpected(io_error("no file has been started"));
    Current& c = *current;
    if (!c.deflate || c.meta.size != 0) return std::unexpected(io_error("the entry already has data"));
    if (!c.meta.large_file && size >= kMax32) {
      remove_current();
      return std::unexpected(too_large());
    }
    c.deflate.reset();  // the stream is complete: nothing is left to finish
    c.meta.crc = crc;
    c.meta.size = size;
    std::size_t from = c.pending.size();
    c.pending.insert(c.pending.end(), deflated.begin(), deflated.end());
    return settle_from(from);
  }

  std::expected<void, std::string> write_deflated_piece(std::span<const std::byte> piece, std::uint32_t crc,
                                                        std::uint64_t size) {
    if (!current) return std::unexpected(io_error("no file has been started"));
    Current& c = *current;
    if (!c.pieces && (!c.deflate || c.meta.size != 0)) return std::unexpected(io_error("the entry already has data"));
    if (!c.meta.large_file && size >= kMax32 - c.meta.size) {
      remove_current();
      return std::unexpected(too_large());
    }
    c.deflate.reset();  // the caller compresses; the writer only ends the stream
    c.pieces = true;
    c.meta.crc = c.meta.size == 0 ? crc
                                  : static_cast<std::uint32_t>(crc32_combine(c.meta.crc, crc, static_cast<z_off_t>(size)));
    c.meta.size += size;
    std::size_t from = c.pending.size();
    c.pending.insert(c.pending.end(), piece.begin(), piece.end());
    return settle_from(from);
  }

  std::expected<void, std::string> write_encrypted(std::span<const std::byte> ciphertext, std::uint64_t size) {
    if (!current) return std::unexpected(io_error("no file has been started"));
    Current& c = *current;
    if (!c.aes || c.meta.size != 0 || c.aes->encrypted() != ciphertext.size() || c.pending.size() != c.header_size + c.produced)
      return std::unexpected(io_error("the entry's data was not encrypted with its keys"));
    if (!c.meta.large_file && size >= kMax32) {
      remove_current();
      return std::unexpected(too_large());
    }
    c.deflate.reset();  // the caller's stream is complete: nothing is left to finish
    c.meta.size = size;
    c.pending.insert(c.pending.end(), ciphertext.begin(), ciphertext.end());
    c.produced += ciphertext.size();
    return settle();  // already encrypted: only counted, checked and drained
  }

  // Takes back the entry in progress, as if it had never been started.
  void remove_current() {
    Current& c = *current;
    if (c.header_out) {
      (void)out->seek(c.meta.offset);
      (void)out->truncate(c.meta.offset);
    }
    names.erase(c.meta.name);
    current.reset();
  }

  std::expected<void, std::string> complete_current() {
    if (!current) return {};
    Current& c = *current;
    if (c.deflate) {
      std::size_t from = c.pending.size();
      if (auto r = c.deflate->finish(c.pending); !r) return std::unexpected(io_error(r.error()));
      if (auto r = seal_from(from); !r) return r;
    }
    if (c.pieces) {
      // An empty final block with fixed codes ends the stream after the last sync-flushed piece,
      // also when the entry is completed after a failure with the pieces it had.
      std::size_t from = c.pending.size();
      c.pending.push_back(std::byte{0x03});
      c.pending.push_back(std::byte{0x00});
      if (auto r = seal_from(from); !r) return r;
      c.pieces = false;
    }
    if (c.aes) {
      auto code = c.aes->auth_code();
      if (!code) return std::unexpected(io_error(code.error()));
      c.pending.insert(c.pending.end(), code->begin(), code->end());
      c.produced += code->size();
    }
    if (!c.meta.large_file && c.produced >= kMax32) {
      remove_current();
      return std::unexpected(too_large());
    }
    CentralEntry& m = c.meta;
    m.compressed = c.produced;
    if (m.aes) m.crc = 0;  // AE-2: the authentication code replaces the CRC

    RecordBuilder fields;
    fields.u32(m.crc);
    if (m.large_file) fields.u32(0xFFFFFFFF).u32(0xFFFFFFFF);
    else fields.u32(static_cast<std::uint32_t>(m.compressed)).u32(static_cast<std::uint32_t>(m.size));
    RecordBuilder zip64;
    if (m.large_file) zip64.u64(m.size).u64(m.compressed);
    const std::size_t zip64_at = 30 + m.name.size() + 4;

    if (!c.header_out) {
      std::copy(fields.data().begin(), fields.data().end(), c.pending.begin() + 14);
      if (m.large_file) std::copy(zip64.data().begin(), zip64.data().end(), c.pending.begin() + static_cast<std::ptrdiff_t>(zip64_at));
      if (auto r = put(c.pending); !r) return fail_current(r.error());
    } else {
      if (auto r = put(c.pending); !r) return fail_current(r.error());
      std::uint64_t end = out->position();
      auto patch = [&](std::uint64_t at, const RecordBuilder& b) -> std::expected<void, std::string> {
        if (auto r = out->seek(at); !r) return std::unexpected(io_error(r.error()));
        return put(b.span());
      };
      if (auto r = patch(m.offset + 14, fields); !r) return fail_current(r.error());
      if (m.large_file)
        if (auto r = patch(m.offset + zip64_at, zip64); !r) return fail_current(r.error());
      if (auto r = out->seek(end); !r) return fail_current(io_error(r.error()));
    }
    entries.push_back(std::move(m));
    spare_pending = std::move(c.pending);
    current.reset();
    return {};
  }

  std::unexpected<std::string> fail_current(std::string text) {
    current.reset();
    return std::unexpected(std::move(text));
  }

  std::expected<void, std::string> write_end_records() {
    if (!directory_start) {
      directory_start = out->position();
    } else if (auto r = out->seek(*directory_start); !r) {
      return std::unexpected(io_error(r.error()));
    }
    const std::uint64_t start = *directory_start;
    RecordBuilder b;
    for (const CentralEntry& e : entries) {
      const bool big_sizes = e.large_file && (e.size >= kMax32 || e.compressed >= kMax32);
      const bool big_offset = e.offset >= kMax32;
      RecordBuilder zip64;
      if (big_sizes) zip64.u64(e.size).u64(e.compressed);
      if (big_offset) zip64.u64(e.offset);
      std::uint16_t version = zip64.size() > 0 ? std::max(e.version, kVersionZip64) : e.version;
      // Made by Unix (3 in the high byte): readers honour the Unix mode in the external
      // attributes, and take the names as UTF-8 rather than a DOS code page, only then.
      b.u32(detail::kCentralHeaderSignature).u16(static_cast<std::uint16_t>(kMadeByUnix | version)).u16(version).u16(e.flags);
      b.u16(e.aes ? detail::kAesMethod : e.method).u16(e.time.time).u16(e.time.date).u32(e.crc);
      b.u32(big_sizes ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.compressed));
      b.u32(big_sizes ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.size));
      std::size_t extra = (zip64.size() > 0 ? 4 + zip64.size() : 0) + (e.aes ? 11 : 0);
      b.u16(static_cast<std::uint16_t>(e.name.size())).u16(static_cast<std::uint16_t>(extra)).u16(0).u16(0).u16(0);
      b.u32(e.attributes).u32(big_offset ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.offset));
      b.text(e.name);
      if (zip64.size() > 0) b.u16(detail::kZip64ExtraId).u16(static_cast<std::uint16_t>(zip64.size())).bytes(zip64.span());
      if (e.aes) append_aes_field(b, e.method);
      if (b.size() >= 64 * 1024) {
        if (auto r = put(b.span()); !r) return r;
        b.clear();
      }
    }
    if (auto r = put(b.span()); !r) return r;
    b.clear();
    const std::uint64_t end = out->position();
    const std::uint64_t size = end - start;
    const std::uint64_t count = entries.size();
    if (count >= 0xFFFF || start >= kMax32 || size >= kMax32) {
      b.u32(detail::kZip64EndSignature).u64(detail::kZip64EndSize - 12).u16(kVersionZip64).u16(kVersionZip64);
      b.u32(0).u32(0).u64(count).u64(count).u64(size).u64(start);
      b.u32(detail::kZip64LocatorSignature).u32(0).u64(end).u32(1);
    }
    const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF));
    b.u32(detail::kEndSignature).u16(0).u16(0).u16(count16).u16(count16);
    b.u32(static_cast<std::uint32_t>(std::min(size, kMax32))).u32(static_cast<std::uint32_t>(std::min(start, kMax32))).u16(0);
    return put(b.span());
  }

  std::expected<std::unique_ptr<Output>, std::string> finish() {
    if (done || !out) return std::unexpected(io_error("the archive is already finished"));
    if (auto r = complete_current(); !r) return std::unexpected(r.error());
    if (auto r = write_end_records(); !r) return std::unexpected(r.error());
    done = true;
    return std::move(out);
  }

  // What is left when the writer goes away unfinished: the entry so far and the end records.
  void complete_quietly() {
    if (done || !out) return;
    (void)complete_current();
    current.reset();
    (void)write_end_records();
    done = true;
  }
};

Writer::Writer(std::unique_ptr<Output> out) : impl_(std::make_unique<Impl>()) { impl_->out = std::move(out); }
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->complete_quietly();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Writer::~Writer() {
  if (impl_) impl_->complete_quietly();
}

std::expected<void, std::string> Writer::start_file(std::string_view name, const WriteOptions& options) {
  return impl_->start(name, options, std::nullopt);
}

std::expected<void, std::string> Writer::start_file(std::string_view name, const WriteOptions& options, AesEntry keys) {
  return impl_->start(name, options, std::move(keys));
}

std::expected<void, std::string> Writer::write_deflated_piece(std::span<const std::byte> piece, std::uint32_t crc,
                                                              std::uint64_t size) {
  return impl_->write_deflated_piece(piece, crc, size);
}

std::expected<void, std::string> Writer::write_encrypted(std::span<const std::byte> ciphertext, std::uint64_t size) {
  return impl_->write_encrypted(ciphertext, size);
}

std::expected<void, std::string> Writer::write(std::span<const std::byte> data) { return impl_->write(data); }

std::expected<void, std::string> Writer::write_deflated(std::span<const std::byte> deflated, std::uint32_t crc,
                                                        std::uint64_t size) {
  return impl_->write_deflated(deflated, crc, size);
}

std::expected<std::unique_ptr<Output>, std::string> Writer::finish() { return impl_->finish(); }

}  // namespace qlb::zip
