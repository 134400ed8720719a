#include "jar_reader.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "../archive_file.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::size_t kSearch = 128 * 1024;
constexpr std::size_t kSignatureAt = 14;
constexpr unsigned char kSignature[] = {0x1A, 'J', 'a', 'r', 0x1B, 0x00};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_jar(const OpenRequest& request) {
  auto file = ArchiveFile::open(request.path);
  if (!file) return std::unexpected(file.error());
  std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(file->length(), kSearch + 64)));
  auto got = file->read_at(0, head);
  if (!got) return std::unexpected(got.error());
  head.resize(*got);
  // A self-extractor stub may come first, so the whole first 128 KiB is searched.
  for (std::size_t at = 0; at + 64 <= head.size() && at <= kSearch; ++at) {
    if (std::memcmp(head.data() + at + kSignatureAt, kSignature, sizeof kSignature) == 0)
      return std::unexpected(std::string(
          "JAR archives are not supported: the layout of the format has never been published"));
  }
  return std::unexpected(std::string("The file is not a JAR archive"));
}

}  // namespace qlb::multiformat
