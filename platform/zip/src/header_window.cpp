#include "header_window.hpp"

#include <algorithm>
#include <cstring>

#include "byte_order.hpp"

namespace qlb::zip::detail {

bool HeaderWindow::copy(std::uint64_t offset, std::span<std::byte> out) const {
  if (offset < start_ || offset - start_ > size_ || size_ - (offset - start_) < out.size()) return false;
  std::memcpy(out.data(), bytes_.get() + (offset - start_), out.size());
  return true;
}

void HeaderWindow::fill(Input& input, std::uint64_t at, std::uint64_t end) {
  start_ = at;
  size_ = 0;
  end = std::min(end, input.size());
  if (end <= at) return;
  if (!bytes_) bytes_ = std::make_unique_for_overwrite<std::byte[]>(kSpan);
  auto got = input.read_at(at, std::span<std::byte>(bytes_.get(), static_cast<std::size_t>(end - at)));
  size_ = got ? *got : 0;
}

std::expected<std::uint64_t, std::string> data_offset_after(std::span<const std::byte, kLocalHeaderSize> header,
                                                            std::uint64_t at, std::uint64_t compressed_size,
                                                            std::uint64_t file_size) {
  if (load32(header.data()) != kLocalHeaderSignature)
    return std::unexpected(invalid_archive("Invalid local file header"));
  const std::uint64_t data = at + kLocalHeaderSize + load16(header.data() + 26) + load16(header.data() + 28);
  if (data > file_size || compressed_size > file_size - data)
    return std::unexpected(invalid_archive("entry data runs past the end of the file"));
  return data;
}

}  // namespace qlb::zip::detail
