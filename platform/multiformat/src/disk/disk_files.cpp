#include "disk_files.hpp"

#include <algorithm>
#include <array>

#include "quillbark/common/format.hpp"

namespace qlb::multiformat::disk {

namespace {

void append(std::vector<Extent>& extents, Extent next) {
  if (next.length == 0) return;
  if (!extents.empty()) {
    Extent& last = extents.back();
    if (last.zeros == next.zeros && (next.zeros || last.offset + last.length == next.offset) &&
        last.length <= 0x7FFFFFFFu - next.length) {
      last.length += next.length;
      return;
    }
  }
  extents.push_back(next);
}

}  // namespace

void add_extent(std::vector<Extent>& extents, std::uint64_t offset, std::uint32_t length) {
  append(extents, Extent{offset, length, false});
}

void add_zeros(std::vector<Extent>& extents, std::uint32_t length) { append(extents, Extent{0, length, true}); }

namespace {

class DiskReader final : public FormatReader {
 public:
  DiskReader(std::shared_ptr<const DiskImage> image, std::vector<DiskFile> files, std::optional<std::uint64_t> limit)
      : image_(std::move(image)), files_(std::move(files)), limit_(limit) {}

  std::expected<std::optional<EntryHeader>, std::string> next_entry() override {
    if (next_ >= files_.size()) return std::optional<EntryHeader>{};
    current_ = next_++;
    const DiskFile& f = files_[current_];
    EntryHeader header;
    header.name = f.name;
    header.kind = f.kind;
    header.size = f.size;
    header.size_known = f.kind == EntryKind::File;
    header.compressed = f.size;
    return header;
  }

  std::expected<void, std::string> skip_entry() override { return {}; }

  std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) override {
    if (current_ >= files_.size()) return std::unexpected(std::string("No entry to extract"));
    const DiskFile& f = files_[current_];
    if (f.kind != EntryKind::File) return std::uint64_t{0};
    if (limit_ && f.size > *limit_)
      return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", f.name, *limit_));
    if (f.damage) return std::unexpected(qlb::format("'{}': {}", f.name, *f.damage));
    std::array<unsigned char, 8192> buffer;
    std::uint64_t written = 0;
    for (const Extent& e : f.extents) {
      for (std::uint32_t done = 0; done < e.length;) {
        const std::uint32_t n = std::min<std::uint32_t>(e.length - done, buffer.size());
        if (e.zeros)
          std::fill_n(buffer.data(), n, 0);
        else if (!image_->read(e.offset + done, std::span(buffer.data(), n)))
          return std::unexpected(qlb::format("'{}' cannot be read from the image at byte {}", f.name, e.offset + done));
        if (auto w = out.write(std::span<const char>(reinterpret_cast<const char*>(buffer.data()), n)); !w)
          return std::unexpected(w.error());
        done += n;
        written += n;
      }
    }
    return written;
  }

 private:
  std::shared_ptr<const DiskImage> image_;
  std::vector<DiskFile> files_;
  std::optional<std::uint64_t> limit_;
  std::size_t next_ = 0;
  std::size_t current_ = static_cast<std::size_t>(-1);
};

}  // namespace

std::unique_ptr<FormatReader> make_disk_reader(std::shared_ptr<const DiskImage> image, std::vector<DiskFile> files,
                                               std::optional<std::uint64_t> entry_size_limit) {
  return std::make_unique<DiskReader>(std::move(image), std::move(files), entry_size_limit);
}

}  // namespace qlb::multiformat::disk
