#include "atr_image.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"

namespace qlb::multiformat::atr {
namespace {

constexpr std::size_t kHeader = 16;
// Sector links are 16 bits at most, so nothing past sector 65535 is reachable.
constexpr std::uint64_t kMaxSectors = 65535;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::expected<AtrImage, std::string> AtrImage::load(std::string_view path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(std::string(path).c_str(), "rb"));
  if (!file) return std::unexpected(qlb::format("Cannot open {}: {}", path, qlb::os_error_text(errno)));
  unsigned char header[kHeader];
  if (std::fread(header, 1, kHeader, file.get()) != kHeader || header[0] != 0x96 || header[1] != 0x02)
    return std::unexpected(std::string("Not an ATR disk image: the header is missing"));

  AtrImage image;
  image.size_ = header[4] | (header[5] << 8);
  if (image.size_ != 128 && image.size_ != 256 && image.size_ != 512)
    return std::unexpected(qlb::format("ATR image has an unsupported sector size of {} bytes", image.size_));
  const std::uint64_t data_size =
      ((std::uint64_t{header[6]} << 16) | header[2] | (std::uint64_t{header[3]} << 8)) * 16;
  if (image.size_ > 128 && data_size % image.size_ != 0) {
    if (data_size < 3 * 128) return std::unexpected(std::string("ATR image is too small to hold its boot sectors"));
    image.short_boot_ = true;
    image.count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(3 + (data_size - 384) / image.size_, kMaxSectors));
  } else {
    image.count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_size / image.size_, kMaxSectors));
  }
  const std::uint64_t wanted = image.short_boot_ ? 384 + std::uint64_t{image.count_ - 3} * image.size_
                                                 : std::uint64_t{image.count_} * image.size_;
  image.data_.resize(wanted);
  const std::size_t got = std::fread(image.data_.data(), 1, wanted, file.get());
  if (got != wanted) {
    if (std::ferror(file.get())) return std::unexpected(qlb::format("Cannot read {}: {}", path, qlb::os_error_text(errno)));
    return std::unexpected(qlb::format("ATR image is cut short: {} of {} data bytes", got, wanted));
  }
  return image;
}

std::uint64_t AtrImage::offset(std::uint32_t number) const {
  if (short_boot_ && number <= 3) return (number - 1) * 128;
  if (short_boot_) return 384 + std::uint64_t{number - 4} * size_;
  return std::uint64_t{number - 1} * size_;
}

std::optional<std::span<const unsigned char>> AtrImage::sector(std::uint32_t number) const {
  if (number < 1 || number > count_) return std::nullopt;
  const std::size_t at = offset(number);
  const std::size_t length = short_boot_ && number <= 3 ? 128 : size_;
  if (at + length > data_.size()) return std::nullopt;
  return std::span<const unsigned char>(data_.data() + at, length);
}

std::unique_ptr<disk::DiskImage> AtrImage::into_disk_image() && {
  count_ = 0;
  return disk::image_in_memory(std::move(data_));
}

std::string atascii_name(std::span<const unsigned char> bytes) {
  std::string name;
  for (unsigned char b : bytes) {
    const unsigned char c = b & 0x7F;
    const bool plain = (c >= 0x20 && c <= 0x5F) || (c >= 0x61 && c <= 0x7A);
    name.push_back(plain && c != '/' && c != '\\' ? static_cast<char>(c) : '_');
  }
  return name;
}

std::string atascii_8_3_name(std::span<const unsigned char> eleven) {
  auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  std::string name = trimmed(atascii_name(eleven.first(8)));
  const std::string ext = trimmed(atascii_name(eleven.subspan(8, 3)));
  if (!ext.empty()) name += "." + ext;
  return name.empty() ? std::string("_") : name;
}

}  // namespace qlb::multiformat::atr
