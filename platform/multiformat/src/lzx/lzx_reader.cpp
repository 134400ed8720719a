#include "lzx_reader.hpp"

#include <zlib.h>

#include <array>

#include "../archive_file.hpp"
#include "lzx_headers.hpp"
#include "quillbark/codecs/amiga_lzx.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

class LzxReader final : public FormatReader {
 public:
  LzxReader(ArchiveFile file, lzx::Archive archive, std::optional<std::uint64_t> limit)
      : file_(std::move(file)), a_(std::move(archive)), limit_(limit) {}

  std::expected<std::optional<EntryHeader>, std::string> next_entry() override {
    if (next_ >= a_.members.size()) return std::optional<EntryHeader>{};
    current_ = next_++;
    return std::optional<EntryHeader>{a_.members[current_].header};
  }

  // Members of a group are decoded in order when one is extracted, so passing
  // over one needs nothing here.
  std::expected<void, std::string> skip_entry() override { return {}; }

  std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) override {
    if (current_ >= a_.members.size()) return std::unexpected(std::string("No entry to extract"));
    const lzx::Member& m = a_.members[current_];
    if (m.header.kind != EntryKind::File) return std::uint64_t{0};
    if (limit_ && m.header.size > *limit_)
      return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", m.header.name, *limit_));
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t written = 0;
    const codecs::ByteSink sink = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
      written += bytes.size();
      return out.write(bytes);
    };
    if (m.method == 0) {
      if (m.header.compressed != m.header.size)
        return std::unexpected(qlb::format("'{}' is stored with {} bytes for its {}", m.header.name, m.header.compressed, m.header.size));
      auto source = file_.range(m.data, m.header.size);
      std::array<unsigned char, 8192> buffer;
      for (;;) {
        auto n = source(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        if (auto w = sink(std::span<const char>(reinterpret_cast<const char*>(buffer.data()), *n)); !w)
          return std::unexpected(w.error());
      }
      if (written != m.header.size) return std::unexpected(qlb::format("'{}' is cut short", m.header.name));
    } else if (m.method == 2 && m.group) {
      if (auto r = unpack(m, sink); !r) return std::unexpected(qlb::format("'{}': {}", m.header.name, r.error()));
    } else {
      return std::unexpected(qlb::format("'{}' is packed with method {}, which cannot be unpacked", m.header.name, m.method));
    }
    if (crc != m.crc) return std::unexpected(qlb::format("'{}' fails its CRC check", m.header.name));
    return written;
  }

 private:
  std::expected<void, std::string> unpack(const lzx::Member& m, const codecs::ByteSink& sink) {
    if (!decoder_ || group_ != *m.group) {
      const lzx::Group& g = a_.groups[*m.group];
      decoder_.emplace(file_.range(g.offset, g.packed));
      group_ = *m.group;
      produced_ = 0;
    }
    if (produced_ > m.start) return std::unexpected(std::string("members of a merged group were asked for out of order"));
    if (produced_ < m.start) {
      if (auto r = decoder_->produce(m.start - produced_, {}); !r) return r;
      produced_ = m.start;
    }
    auto r = decoder_->produce(m.header.size, sink);
    produced_ += m.header.size;
    if (!r) decoder_.reset();
    return r;
  }

  ArchiveFile file_;
  lzx::Archive a_;
  std::optional<std::uint64_t> limit_;
  std::optional<codecs::AmigaLzxDecoder> decoder_;
  std::size_t group_ = 0;
  std::uint64_t produced_ = 0;
  std::size_t next_ = 0;
  std::size_t current_ = static_cast<std::size_t>(-1);
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_lzx(const OpenRequest& request) {
  auto file = ArchiveFile::open(request.path);
  if (!file) return std::unexpected(file.error());
  auto archive = lzx::read_headers(*file);
  if (!archive) return std::unexpected(archive.error());
  return std::make_unique<LzxReader>(std::move(*file), std::move(*archive), request.options.entry_size_limit);
}

}  // namespace qlb::multiformat
