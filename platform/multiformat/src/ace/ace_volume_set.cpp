#include "ace_volume_set.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"

namespace qlb::multiformat::ace {
namespace {

constexpr unsigned kMaxVolumes = 100;  // .ace, then .c00 to .c98

struct Opened {
  int fd = -1;
  std::uint64_t length = 0;
};

std::expected<std::optional<Opened>, std::string> open_file(const std::string& path, bool must_exist) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !must_exist) return std::nullopt;
    return std::unexpected(last_os_error_text());
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    close(fd);
    return std::unexpected(os_error_text(error));
  }
  return Opened{fd, static_cast<std::uint64_t>(info.st_size)};
}

// The names volume `n` (counted from 1 after the first) may have: .c00, .c01, ...,
// in the case of the first volume's extension first.
std::vector<std::string> volume_names(const std::string& first, unsigned n) {
  std::filesystem::path p(first);
  std::string ext = p.extension().string();
  bool upper = ext.size() > 1 && ext[1] >= 'A' && ext[1] <= 'Z';
  std::string number = std::to_string((n - 1) / 10) + std::to_string((n - 1) % 10);
  std::string stem = (p.parent_path() / p.stem()).string();
  if (p.parent_path().empty()) stem = p.stem().string();
  std::vector<std::string> names{stem + (upper ? ".C" : ".c") + number, stem + (upper ? ".c" : ".C") + number};
  return names;
}

}  // namespace

VolumeSet::VolumeSet(VolumeSet&& other) noexcept
    : fds_(std::exchange(other.fds_, {})), members_(std::move(other.members_)), solid_(other.solid_) {}

VolumeSet& VolumeSet::operator=(VolumeSet&& other) noexcept {
  if (this != &other) {
    for (int fd : fds_) close(fd);
    fds_ = std::exchange(other.fds_, {});
    members_ = std::move(other.members_);
    solid_ = other.solid_;
  }
  return *this;
}

VolumeSet::~VolumeSet() {
  for (int fd : fds_) close(fd);
}

std::expected<VolumeSet, std::string> VolumeSet::open(const std::string& path) {
  VolumeSet set;
  auto first = open_file(path, true);
  if (!first) return std::unexpected(first.error());
  set.fds_.push_back((*first)->fd);
  auto volume = read_volume((*first)->fd, (*first)->length, true);
  if (!volume) return std::unexpected(volume.error());
  set.solid_ = volume->solid;

  std::optional<Member> open_member;  // a member whose last piece is still to come
  std::string volume_name = std::filesystem::path(path).filename().string();
  for (unsigned n = 1;; ++n) {
    for (auto& block : volume->files) {
      const bool continued = (block.flags & kFileContinuedFromPrevious) != 0;
      if (continued != open_member.has_value()) {
        if (continued && n == 1)
          return std::unexpected(qlb::format("'{}' is not the first volume of its ACE archive", volume_name));
        return std::unexpected(qlb::format("The ACE volumes do not fit together at '{}'", volume_name));
      }
      Piece piece{set.fds_.size() - 1, block.data_offset, block.packed};
      if (open_member) {
        open_member->packed += block.packed;
        open_member->header.crc = block.crc;
        open_member->pieces.push_back(piece);
      } else {
        open_member = Member{block, block.packed, {piece}};
      }
      if ((block.flags & kFileContinuesInNext) == 0) {
        set.members_.push_back(std::move(*open_member));
        open_member.reset();
      }
    }
    if (!volume->multi_volume) break;
    if (n >= kMaxVolumes) return std::unexpected(std::string("The ACE archive has too many volumes"));
    const auto names = volume_names(path, n);
    std::optional<Opened> next;
    for (const auto& name : names) {
      auto opened = open_file(name, false);
      if (!opened) return std::unexpected(opened.error());
      if (*opened) {
        next = **opened;
        volume_name = std::filesystem::path(name).filename().string();
        break;
      }
    }
    if (!next) {
      if (open_member)
        return std::unexpected(qlb::format("The ACE volume '{}' is missing (the archive continues into it)",
                                           std::filesystem::path(names[0]).filename().string()));
      break;
    }
    set.fds_.push_back(next->fd);
    const unsigned previous = volume->number;
    volume = read_volume(next->fd, next->length, false);
    if (!volume) return std::unexpected(qlb::format("{} (volume '{}')", volume.error(), volume_name));
    if (volume->number != previous + 1)
      return std::unexpected(qlb::format("The ACE volume '{}' does not follow the one before it", volume_name));
  }
  if (open_member) return std::unexpected(std::string("The ACE archive ends inside a member (its next volume is missing)"));
  return set;
}

}  // namespace qlb::multiformat::ace
