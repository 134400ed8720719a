#include "disk_image.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"

namespace qlb::multiformat::disk {
namespace {

class FileImage final : public DiskImage {
 public:
  FileImage(std::ifstream file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::span<unsigned char> out) const override {
    if (offset > size_ || out.size() > size_ - offset) return false;
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<std::size_t>(file_.gcount()) == out.size();
  }

 private:
  mutable std::ifstream file_;
  std::uint64_t size_;
};

class MemoryImage final : public DiskImage {
 public:
  explicit MemoryImage(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::span<unsigned char> out) const override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  }

 private:
  std::vector<unsigned char> bytes_;
};

class SliceImage final : public DiskImage {
 public:
  SliceImage(std::shared_ptr<const DiskImage> whole, std::uint64_t offset, std::uint64_t length)
      : whole_(std::move(whole)), offset_(offset), length_(length) {}
  std::uint64_t size() const override { return length_; }
  bool read(std::uint64_t offset, std::span<unsigned char> out) const override {
    if (offset > length_ || out.size() > length_ - offset) return false;
    return whole_->read(offset_ + offset, out);
  }

 private:
  std::shared_ptr<const DiskImage> whole_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

}  // namespace

std::expected<std::unique_ptr<DiskImage>, std::string> open_image_file(std::string_view path) {
  errno = 0;
  std::ifstream file(std::string(path), std::ios::binary);
  if (!file) return std::unexpected(qlb::format("Cannot open {}: {}", path, qlb::os_error_text(errno == 0 ? ENOENT : errno)));
  file.seekg(0, std::ios::end);
  const auto end = file.tellg();
  if (end < 0) return std::unexpected(qlb::format("Cannot read {}: {}", path, qlb::os_error_text(errno == 0 ? EIO : errno)));
  return std::make_unique<FileImage>(std::move(file), static_cast<std::uint64_t>(end));
}

std::unique_ptr<DiskImage> image_in_memory(std::vector<unsigned char> bytes) {
  return std::make_unique<MemoryImage>(std::move(bytes));
}

std::unique_ptr<DiskImage> image_slice(std::shared_ptr<const DiskImage> whole, std::uint64_t offset,
                                       std::uint64_t length) {
  return std::make_unique<SliceImage>(std::move(whole), offset, length);
}

}  // namespace qlb::multiformat::disk
