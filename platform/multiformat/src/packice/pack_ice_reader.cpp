#include "pack_ice_reader.hpp"

#include <array>
#include <fstream>

#include "../cbm/image_reader.hpp"
#include "../disk/disk_files.hpp"
#include "../lha/lha_reader.hpp"
#include "quillbark/codecs/pack_ice.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::uint64_t kDefaultLimit = 512ull << 20;

// The file name without its last extension ("picture.pi9" gives "picture").
std::string file_stem(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return name.empty() ? std::string("unpacked") : std::string(name);
}

// The first and last four bytes, enough to tell Pack-Ice from LHA.
bool file_holds_pack_ice(std::string_view path) {
  std::ifstream f{std::string(path), std::ios::binary};
  if (!f) return false;
  std::array<unsigned char, 4> head{}, tail{};
  f.read(reinterpret_cast<char*>(head.data()), 4);
  if (f.gcount() != 4) return false;
  f.seekg(-4, std::ios::end);
  f.read(reinterpret_cast<char*>(tail.data()), 4);
  return f.gcount() == 4 && codecs::looks_like_pack_ice(head, tail);
}

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_pack_ice(const OpenRequest& request) {
  const std::uint64_t limit = request.options.memory_limit.value_or(kDefaultLimit);
  auto bytes = cbm::load_image(request.path, limit, "Pack-Ice");
  if (!bytes) return std::unexpected(bytes.error());
  auto unpacked = codecs::pack_ice_unpack(*bytes, limit);
  if (!unpacked) return std::unexpected(unpacked.error());
  disk::DiskFile file{file_stem(request.path), EntryKind::File, unpacked->size(), {}, {}};
  disk::add_extent(file.extents, 0, static_cast<std::uint32_t>(unpacked->size()));
  std::vector<disk::DiskFile> files;
  files.push_back(std::move(file));
  return disk::make_disk_reader(disk::image_in_memory(std::move(*unpacked)), std::move(files),
                                request.options.entry_size_limit);
}

std::expected<std::unique_ptr<FormatReader>, std::string> open_ice(const OpenRequest& request) {
  if (file_holds_pack_ice(request.path)) return open_pack_ice(request);
  return open_lha(request);
}

}  // namespace qlb::multiformat
