// The volumes of a RAR set, opened one after another as the headers call for
// them. The names of the later volumes follow from the first one's by the scheme
// the archive announces: name.part1.rar, name.part2.rar, ... (the digits keep
// their width), or the older name.rar, name.r00, name.r01, ..., name.r99, name.s00.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace qlb::multiformat::rar {

enum class VolumeNaming { PartNumbers, Extensions };

// The name of the volume after `path` under `naming`, or none when the name has no
// place for a number (a renamed volume).
std::optional<std::string> next_volume_name(const std::string& path, VolumeNaming naming);

class VolumeSet {
 public:
  VolumeSet() = default;
  VolumeSet(const VolumeSet&) = delete;
  VolumeSet& operator=(const VolumeSet&) = delete;
  ~VolumeSet();

  // Opens the first volume (the file the user opened).
  std::expected<void, std::string> open_first(const std::string& path);
  // Opens the volume after the last one; its missing file is an error that names it.
  std::expected<void, std::string> open_next(VolumeNaming naming);

  std::size_t count() const { return fds_.size(); }
  const std::string& name(std::size_t volume) const { return names_[volume]; }
  std::uint64_t length(std::size_t volume) const { return lengths_[volume]; }
  // Reads exactly `size` bytes at `offset` of a volume; false when the file is shorter.
  std::expected<bool, std::string> read(std::size_t volume, std::uint64_t offset, void* out, std::size_t size) const;

 private:
  std::expected<void, std::string> open_path(const std::string& path);
  std::vector<int> fds_;
  std::vector<std::string> names_;
  std::vector<std::uint64_t> lengths_;
};

// The file name part of a path, for texts.
std::string base_name(const std::string& path);

}  // namespace qlb::multiformat::rar
