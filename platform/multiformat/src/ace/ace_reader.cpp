#include "ace_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "ace_cipher.hpp"
#include "ace_volume_set.hpp"
#include "quillbark/codecs/ace.hpp"
#include "quillbark/common/charset.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

using ace::Member;

std::string member_name(const std::string& raw) {
  std::string name = raw.substr(0, raw.find('\0'));
  return charset::is_valid_utf8(name) ? name : charset::cp437_to_utf8(name);
}

// A member's packed bytes across its pieces, decrypted on the way when it is
// encrypted (whole 8-byte blocks, so a piece border inside a block is bridged).
class PackedReader {
 public:
  PackedReader(const ace::VolumeSet& set, const Member& member, ace::AceCipher* cipher)
      : set_(set), member_(member), cipher_(cipher) {}

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> into) {
    if (!cipher_) return read_raw(into);
    if (plain_at_ == plain_.size()) {
      plain_.resize(64 * 1024);
      auto got = read_raw(plain_);
      if (!got) return got;
      plain_.resize(*got);
      plain_at_ = 0;
      if (*got % 8 != 0) return std::unexpected(std::string("damaged data (the encrypted data is not whole blocks)"));
      cipher_->decrypt(plain_);
    }
    std::size_t n = std::min(into.size(), plain_.size() - plain_at_);
    std::copy_n(plain_.begin() + static_cast<std::ptrdiff_t>(plain_at_), n, into.begin());
    plain_at_ += n;
    return n;
  }

 private:
  std::expected<std::size_t, std::string> read_raw(std::span<std::uint8_t> into) {
    std::size_t done = 0;
    while (done < into.size() && piece_ < member_.pieces.size()) {
      const auto& piece = member_.pieces[piece_];
      if (at_ == piece.length) {
        ++piece_;
        at_ = 0;
        continue;
      }
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size() - done, piece.length - at_));
      auto got = set_.volume(piece.volume).read_at(piece.offset + at_, into.subspan(done, want));
      if (!got) return got;
      if (*got == 0) return std::unexpected(std::string("The ACE archive changed while it was read"));
      done += *got;
      at_ += *got;
    }
    return done;
  }

  const ace::VolumeSet& set_;
  const Member& member_;
  ace::AceCipher* cipher_;
  std::size_t piece_ = 0;
  std::uint64_t at_ = 0;
  std::vector<std::uint8_t> plain_;
  std::size_t plain_at_ = 0;
};

class AceReader final : public FormatReader {
 public:
  AceReader(ace::VolumeSet set, const ReaderOptions& options)
      : set_(std::move(set)),
        password_(options.password && !options.password->empty() ? options.password : std::nullopt),
        verify_sizes_(options.verify_sizes),
        entry_size_limit_(options.entry_size_limit) {}

  std::expected<std::optional<EntryHeader>, std::string> next_entry() override {
    pass_over_current();
    if (next_ == set_.members().size()) return std::nullopt;
    current_ = next_++;
    data_done_ = false;
    const Member& m = member();
    EntryHeader header;
    header.name = member_name(m.header.raw_name);
    header.size = m.header.size;
    header.size_known = true;
    header.compressed = m.packed;
    header.kind = (m.header.attributes & ace::kAttributeFolder) != 0 ? EntryKind::Folder : EntryKind::File;
    header.encrypted = (m.header.flags & ace::kFileEncrypted) != 0;
    return header;
  }

  std::expected<void, std::string> skip_entry() override {
    pass_over_current();
    return {};
  }

  std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) override {
    const std::string name = member_name(member().header.raw_name);
    if (data_done_) return std::unexpected(qlb::format("The data of '{}' was already read", name));
    data_done_ = true;
    if (entry_size_limit_ && member().header.size > *entry_size_limit_)
      return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", name, *entry_size_limit_));
    // Members passed over in a solid archive are decoded now, so that the window
    // holds what this member refers back to.
    for (std::size_t index : solid_backlog_) {
      auto decoded = unpack(index, nullptr);
      if (!decoded)
        return std::unexpected(qlb::format("'{}' cannot be unpacked, because '{}' before it in the solid archive failed: {}",
                                           name, member_name(set_.members()[index].header.raw_name), decoded.error()));
    }
    solid_backlog_.clear();
    return unpack(current_, &out);
  }

 private:
  const Member& member() const { return set_.members()[current_]; }

  void pass_over_current() {
    if (data_done_) return;
    data_done_ = true;
    if (set_.solid() && member().header.size > 0) solid_backlog_.push_back(current_);
  }

  std::expected<std::uint64_t, std::string> unpack(std::size_t index, EntryWriter* out) {
    const Member& m = set_.members()[index];
    const std::string name = member_name(m.header.raw_name);
    const bool encrypted = (m.header.flags & ace::kFileEncrypted) != 0;
    if ((m.header.attributes & ace::kAttributeFolder) != 0 || m.header.size == 0) return 0;
    if (m.header.method > 2)
      return std::unexpected(qlb::format("'{}' uses ACE method {}, which is not supported", name,
                                         static_cast<unsigned>(m.header.method)));
    if (encrypted && !password_) return std::unexpected(qlb::format("'{}' is encrypted and needs a password", name));
    if (!decoder_) decoder_ = std::make_unique<codecs::AceDecoder>();
    if (!set_.solid()) decoder_->forget_history();

    std::optional<ace::AceCipher> cipher;
    if (encrypted) cipher.emplace(*password_);
    PackedReader packed(set_, m, cipher ? &*cipher : nullptr);
    codecs::AcePackedSource source = [&](std::span<std::uint8_t> into) { return packed.read(into); };

    std::uint64_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    const std::uint64_t limit = entry_size_limit_.value_or(UINT64_MAX);
    codecs::AceOutputSink sink = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
      if (written + bytes.size() > limit)
        return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", name, limit));
      written += bytes.size();
      crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
      if (!out) return {};
      return out->write(std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    auto decoded = decoder_->decode(static_cast<codecs::AceMethod>(m.header.method), m.header.size, source, sink);
    if (!decoded) {
      if (encrypted) return std::unexpected(qlb::format("Wrong password for '{}', or its data is damaged ({})", name, decoded.error()));
      return std::unexpected(qlb::format("Cannot unpack '{}': {}", name, decoded.error()));
    }
    if (verify_sizes_ && written != m.header.size)
      return std::unexpected(qlb::format("The data of '{}' ended after {} of its {} bytes (damaged data)", name, written,
                                         m.header.size));
    // The stored ACE CRC-32 is zlib's CRC-32 without the final inversion.
    if (static_cast<std::uint32_t>(crc) != ~m.header.crc) {
      if (encrypted) return std::unexpected(qlb::format("Wrong password for '{}' (its CRC does not match)", name));
      return std::unexpected(qlb::format("CRC error in '{}'", name));
    }
    return written;
  }

  ace::VolumeSet set_;
  std::optional<std::string> password_;
  bool verify_sizes_;
  std::optional<std::uint64_t> entry_size_limit_;
  std::size_t next_ = 0;
  std::size_t current_ = 0;
  bool data_done_ = true;
  std::vector<std::size_t> solid_backlog_;
  std::unique_ptr<codecs::AceDecoder> decoder_;
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_ace(const OpenRequest& request) {
  if (request.options.memory_limit && *request.options.memory_limit < codecs::AceDecoder::kWindowSize)
    return std::unexpected(qlb::format("ACE archives need {} bytes of memory, more than the limit of {}",
                                       codecs::AceDecoder::kWindowSize, *request.options.memory_limit));
  auto set = ace::VolumeSet::open(std::string(request.path));
  if (!set) return std::unexpected(set.error());
  return std::make_unique<AceReader>(std::move(*set), request.options);
}

}  // namespace qlb::multiformat
