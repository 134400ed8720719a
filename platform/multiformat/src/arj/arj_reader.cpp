#include "arj_reader.hpp"

#include <zlib.h>

#include <utility>
#include <vector>

#include "../archive_file.hpp"
#include "../header_walk_reader.hpp"
#include "../stored_copy.hpp"
#include "arj_headers.hpp"
#include "quillbark/codecs/arj_fastest.hpp"
#include "quillbark/codecs/lzh.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr unsigned kMaxVolumes = 99;
constexpr std::uint8_t kFolderType = 3;
// Methods 1 to 3 are the -lh6- block coding with a window of 26,624 bytes, which
// some writers stretch; 32 KiB holds every position their tables can name.
constexpr codecs::LzhBlockOptions kArjBlocks{15, 17, 5, false, false};

struct Piece {
  std::size_t volume = 0;
  std::uint64_t data = 0;
  std::uint32_t packed = 0, size = 0, crc = 0;
  std::uint8_t method = 0, modifier = 0, flags = 0;
};

struct Member {
  std::string name;
  EntryKind kind = EntryKind::File;
  bool garbled = false;
  bool gost = false;  // enciphered with ARJ's later GOST ciphers rather than garbled
  std::uint64_t size = 0, packed = 0;
  std::vector<Piece> pieces;
};

// Only the file type tells kinds apart: ARJ's access mode mixes DOS attribute bits
// into the Unix mode's type bits, so they do not mean what st_mode would.
EntryKind kind_of(const arj::Block& b) {
  if (b.file_type == kFolderType) return EntryKind::Folder;
  if (b.file_type > 1) return EntryKind::Other;  // volume and chapter labels
  return EntryKind::File;
}

// x.arj is followed by x.a01, x.a02, ... in the case of the first name's extension.
std::string volume_name(const std::string& first, unsigned number) {
  std::string base = first.substr(0, first.size() - 3);
  bool upper = first[first.size() - 3] == 'A';
  return base + (upper ? "A" : "a") + (number < 10 ? "0" : "") + std::to_string(number);
}

struct ArjSet {
  std::vector<ArchiveFile> volumes;
  std::vector<Member> members;
};

// The member list of the whole set is held at once, so it is held to `memory_limit` bytes.
std::expected<ArjSet, std::string> read_set(const std::string& path, std::uint64_t memory_limit) {
  ArjSet set;
  std::uint64_t held = 0;
  for (unsigned v = 0;; ++v) {
    std::string name = v == 0 ? path : volume_name(path, v);
    auto file = ArchiveFile::open(name);
    if (!file) {
      if (v == 0) return std::unexpected(file.error());
      return std::unexpected(qlb::format("The next volume of the ARJ set, '{}', cannot be opened: {}", name, file.error()));
    }
    set.volumes.push_back(std::move(*file));
    const ArchiveFile& f = set.volumes.back();
    auto start = arj::find_main_header(f);
    if (!start) return std::unexpected(start.error());
    auto main = arj::read_block(f, *start);
    if (!main) return std::unexpected(main.error());
    if (!*main || (*main)->file_type != 2) return std::unexpected(std::string("The ARJ main header is damaged"));
    const bool gost = (*main)->encryption >= 2;
    std::uint64_t at = (*main)->data;
    for (;;) {
      auto block = arj::read_block(f, at);
      if (!block) return std::unexpected(block.error());
      if (!*block) break;
      auto& b = **block;
      if (b.packed > f.length() - std::min(f.length(), b.data))
        return std::unexpected(qlb::format("The data of '{}' runs past the end of the archive", b.name));
      at = b.data + b.packed;
      Piece piece{v, b.data, b.packed, b.size, b.crc, b.method, b.modifier, b.flags};
      bool continues = (b.flags & arj::kExtFile) && !set.members.empty() && set.members.back().name == b.name &&
                       !set.members.back().pieces.empty() && (set.members.back().pieces.back().flags & arj::kVolume) &&
                       set.members.back().pieces.back().volume + 1 == v;
      if (!continues) {
        if (b.flags & arj::kExtFile)
          return std::unexpected(qlb::format("'{}' continues a piece of an earlier volume that is not there", b.name));
        Member m;
        m.name = b.name;
        m.kind = kind_of(b);
        m.garbled = (b.flags & arj::kGarbled) != 0;
        m.gost = m.garbled && gost;
        set.members.push_back(std::move(m));
      }
      held += sizeof(Piece) + (continues ? 0 : sizeof(Member) + b.name.size());
      if (held > memory_limit)
        return std::unexpected(qlb::format("The ARJ archive lists more members than {} bytes of memory can hold", memory_limit));
      auto& m = set.members.back();
      m.size += b.size;
      m.packed += b.packed;
      m.pieces.push_back(piece);
    }
    if (!((*main)->flags & arj::kVolume)) break;
    if (v + 1 > kMaxVolumes) return std::unexpected(std::string("The ARJ set has more volumes than ARJ names"));
  }
  return set;
}

class ArjReader final : public HeaderWalkReader {
 public:
  ArjReader(ArjSet set, const ReaderOptions& options) : set_(std::move(set)), options_(options) {}

 private:
  std::expected<std::optional<EntryHeader>, std::string> advance() override {
    if (next_ == set_.members.size()) return std::nullopt;
    current_ = &set_.members[next_++];
    EntryHeader header;
    header.name = current_->name;
    header.kind = current_->kind;
    header.encrypted = current_->garbled;
    if (current_->kind == EntryKind::File) {
      header.size = current_->size;
      header.size_known = true;
      header.compressed = current_->packed;
    }
    return header;
  }

  const std::string& current_name() const override { return current_->name; }

  std::expected<std::uint64_t, std::string> extract_current(EntryWriter& out) override {
    const Member& m = *current_;
    if (options_.entry_size_limit && m.size > *options_.entry_size_limit)
      return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", m.name, *options_.entry_size_limit));
    const std::string key = options_.password.value_or("");
    if (m.gost) return std::unexpected(qlb::format("'{}' is encrypted with ARJ's GOST cipher, which cannot be decrypted", m.name));
    if (m.garbled && key.empty()) return std::unexpected(qlb::format("'{}' is garbled: a password is needed", m.name));
    std::uint64_t written = 0;
    for (const auto& piece : m.pieces) {
      auto done = unpack(m, piece, key, out);
      if (!done) return std::unexpected(done.error());
      written += *done;
    }
    return written;
  }

  std::expected<std::uint64_t, std::string> unpack(const Member& m, const Piece& p, const std::string& key, EntryWriter& out) {
    auto raw = set_.volumes[p.volume].range(p.data, p.packed);
    codecs::ByteSource source = raw;
    if (m.garbled) {
      // Garble: each packed byte XORed with the password's byte plus the header's modifier.
      source = [&raw, &key, modifier = p.modifier, index = std::size_t{0}](std::span<unsigned char> into) mutable
          -> std::expected<std::size_t, std::string> {
        auto got = raw(into);
        if (!got) return got;
        for (std::size_t i = 0; i < *got; ++i, index = (index + 1) % key.size())
          into[i] = static_cast<unsigned char>(into[i] ^ static_cast<unsigned char>(static_cast<unsigned char>(key[index]) + modifier));
        return got;
      };
    }
    std::uint64_t written = 0;
    uLong crc = ::crc32(0, nullptr, 0);
    codecs::ByteSink sink = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
      if (written + bytes.size() > p.size)
        return std::unexpected(qlb::format("'{}' holds more than the {} bytes its header records", m.name, p.size));
      written += bytes.size();
      crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
      return out.write(bytes);
    };
    std::expected<void, std::string> decoded;
    switch (p.method) {
      case 0: decoded = copy_stored(source, sink); break;
      case 1: case 2: case 3: decoded = codecs::lzh_block_decode(source, sink, p.size, kArjBlocks, m.name); break;
      case 4: decoded = codecs::arj_fastest_decode(source, sink, p.size, m.name); break;
      default:
        return std::unexpected(qlb::format("'{}' uses ARJ method {}, which cannot be unpacked", m.name, static_cast<unsigned>(p.method)));
    }
    const char* hint = m.garbled ? " (the password is wrong, or the data is damaged)" : "";
    if (!decoded) return std::unexpected(decoded.error() + hint);
    if (written != p.size)
      return std::unexpected(qlb::format("The data of '{}' ended after {} of its {} bytes", m.name, written, p.size) + hint);
    if (static_cast<std::uint32_t>(crc) != p.crc) return std::unexpected(qlb::format("CRC error in '{}'", m.name) + hint);
    return written;
  }

  ArjSet set_;
  ReaderOptions options_;
  std::size_t next_ = 0;
  const Member* current_ = nullptr;
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_arj(const OpenRequest& request) {
  auto set = read_set(std::string(request.path), request.options.memory_limit.value_or(UINT64_MAX));
  if (!set) return std::unexpected(set.error());
  return std::make_unique<ArjReader>(std::move(*set), request.options);
}

}  // namespace qlb::multiformat
