#include "arc_reader.hpp"

#include <utility>
#include <vector>

#include "../archive_file.hpp"
#include "../header_walk_reader.hpp"
#include "../stored_copy.hpp"
#include "arc_directory.hpp"
#include "quillbark/codecs/lzw.hpp"
#include "quillbark/codecs/pak_crushed.hpp"
#include "quillbark/codecs/pak_distilled.hpp"
#include "quillbark/codecs/rle90.hpp"
#include "quillbark/codecs/squeeze.hpp"
#include "quillbark/common/crc16.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

std::string method_name(std::uint8_t method, bool pak) {
  switch (method) {
    case 5: case 6: case 7: return "crunched with the old static LZW";
    case 10: return pak ? "crushed" : "trimmed";
    case 11: return "distilled";
    default: return qlb::format("method {}", static_cast<unsigned>(method));
  }
}

class ArcReader final : public HeaderWalkReader {
 public:
  ArcReader(ArchiveFile file, arc::Directory dir, const ReaderOptions& options)
      : file_(std::move(file)), dir_(std::move(dir)), options_(options) {}

 private:
  std::expected<std::optional<EntryHeader>, std::string> advance() override {
    if (next_ == dir_.members.size()) return std::nullopt;
    current_ = &dir_.members[next_++];
    EntryHeader header;
    header.name = current_->name;
    header.kind = current_->folder ? EntryKind::Folder : EntryKind::File;
    if (!current_->folder) {
      header.size = current_->size;
      header.size_known = true;
      header.compressed = current_->packed;
    }
    return header;
  }

  const std::string& current_name() const override { return current_->name; }

  std::expected<std::uint64_t, std::string> extract_current(EntryWriter& out) override {
    const auto& m = *current_;
    if (options_.entry_size_limit && m.size > *options_.entry_size_limit)
      return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", m.name, *options_.entry_size_limit));
    auto unpacked = unpack(m, out);
    if (unpacked) return unpacked;
    if (!checked_) return unpacked;  // the writer failed: nothing to say about passwords
    // ARC records no sign of encryption: a member that fails its check may be enciphered.
    bool keyed = options_.password && !options_.password->empty();
    return std::unexpected(unpacked.error() + (keyed ? " (damaged, or the password is wrong)"
                                                      : " (damaged, or encrypted and a password is needed)"));
  }

  std::expected<std::uint64_t, std::string> unpack(const arc::Member& m, EntryWriter& out) {
    checked_ = false;
    switch (m.method) {
      case 1: case 2: case 3: case 4: case 8: case 9: case 11: break;
      case 10:
        if (dir_.pak) break;  // in ARC 7 the same number is "trimmed"
        [[fallthrough]];
      default:
        return std::unexpected(qlb::format("'{}' is {}, which cannot be unpacked yet", m.name, method_name(m.method, dir_.pak)));
    }
    auto raw = file_.range(m.data, m.packed);
    const std::string key = options_.password.value_or("");
    codecs::ByteSource source = raw;
    if (!key.empty()) {
      source = [&raw, &key, index = std::size_t{0}](std::span<unsigned char> into) mutable
          -> std::expected<std::size_t, std::string> {
        auto got = raw(into);
        if (!got) return got;
        for (std::size_t i = 0; i < *got; ++i, index = (index + 1) % key.size())
          into[i] = static_cast<unsigned char>(into[i] ^ static_cast<unsigned char>(key[index]));
        return got;
      };
    }
    std::uint64_t written = 0;
    std::uint16_t crc = 0;
    const std::uint64_t limit = options_.entry_size_limit.value_or(UINT64_MAX);
    bool writer_failed = false;
    codecs::ByteSink sink = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
      if (options_.verify_sizes && written + bytes.size() > m.size)
        return std::unexpected(qlb::format("'{}' holds more than the {} bytes its header records", m.name, m.size));
      if (written + bytes.size() > limit)
        return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", m.name, limit));
      written += bytes.size();
      crc = qlb::crc16_update(crc, bytes);
      auto wrote = out.write(bytes);
      if (!wrote) writer_failed = true;
      return wrote;
    };
    auto decoded = decode(m, source, sink);
    checked_ = !writer_failed;
    if (!decoded) return std::unexpected(decoded.error());
    if (options_.verify_sizes && written != m.size)
      return std::unexpected(qlb::format("The data of '{}' ended after {} of its {} bytes", m.name, written, m.size));
    if (crc != m.crc) return std::unexpected(qlb::format("CRC error in '{}'", m.name));
    return written;
  }

  std::expected<void, std::string> decode(const arc::Member& m, const codecs::ByteSource& in, const codecs::ByteSink& out) {
    switch (m.method) {
      case 3: {
        codecs::Rle90Expander rle(out);
        if (auto copied = copy_stored(in, [&](std::span<const char> b) { return rle.put(b); }); !copied) return copied;
        return rle.finish();
      }
      case 4:
        return codecs::squeeze_decode(in, out, m.name);
      case 8: {
        // Crunched data names its largest code width in its first byte.
        unsigned char bits = 0;
        auto got = in(std::span<unsigned char>(&bits, 1));
        if (!got) return std::unexpected(got.error());
        if (*got == 0 || bits < 9 || bits > 16)
          return std::unexpected(qlb::format("The packed data of '{}' is damaged (a bad code width)", m.name));
        codecs::Rle90Expander rle(out);
        codecs::ByteSink into_rle = [&](std::span<const char> b) { return rle.put(b); };
        if (auto lzw = codecs::lzw_decode(in, into_rle, {bits, false, true}, m.name); !lzw) return lzw;
        return rle.finish();
      }
      case 9:
        return codecs::lzw_decode(in, out, {13, false, true}, m.name);
      case 11:
        return codecs::pak_distilled_decode(in, out, m.size, m.name);
      case 10: {
        codecs::Rle90Expander rle(out);
        codecs::ByteSink into_rle = [&](std::span<const char> b) { return rle.put(b); };
        if (auto crushed = codecs::pak_crushed_decode(in, into_rle, m.name); !crushed) return crushed;
        return rle.finish();
      }
      default:
        return copy_stored(in, out);
    }
  }

  ArchiveFile file_;
  arc::Directory dir_;
  ReaderOptions options_;
  std::size_t next_ = 0;
  const arc::Member* current_ = nullptr;
  bool checked_ = false;
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_arc(const OpenRequest& request) {
  auto file = ArchiveFile::open(request.path);
  if (!file) return std::unexpected(file.error());
  auto dir = arc::read_directory(*file, request.options.memory_limit.value_or(UINT64_MAX));
  if (!dir) return std::unexpected(dir.error());
  return std::make_unique<ArcReader>(std::move(*file), std::move(*dir), request.options);
}

}  // namespace qlb::multiformat
