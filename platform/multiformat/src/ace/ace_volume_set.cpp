/*
 * Builds one member list over all the volumes of an ACE archive. It opens the first file, reads
 * its headers with read_volume, and then, while each volume is flagged multi-volume, opens the
 * next volume beside it under a .cNN name. FILE blocks are joined in order: a block flagged as
 * continued adds a Piece to the member still open, and a block that does not continue into the
 * next volume closes that member. Each later volume's number must be one more than the one before
 * it. The archive may not end while a member is still open.
 */
#include "ace_volume_set.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include "quillbark/common/format.hpp"

namespace qlb::multiformat::ace {
namespace {

constexpr unsigned kMaxVolumes = 100;  // .ace, then .c00 to .c98

// The names volume `n` (counted from 1 after the first) may have: .c00, .c01, ...,
// in the case of the first volume's extension first.
std::vector<std::string> volume_names(const std::string& first, unsigned n) {
  std::filesystem::path p(first);
  std::string ext = p.extension().string();
  // The case is judged by the first letter after the dot: "Game.ACE" tries ".C01" first, while
  // "game.ace" or a non-letter there tries ".c01" first.
  bool upper = ext.size() > 1 && ext[1] >= 'A' && ext[1] <= 'Z';
  // For example, n = 1 gives "00" and n = 12 gives "11"; open stops at kMaxVolumes, so n stays
  // below 100 here and the number stays two digits.
  std::string number = std::to_string((n - 1) / 10) + std::to_string((n - 1) % 10);
  std::string stem = (p.parent_path() / p.stem()).string();
  if (p.parent_path().empty()) stem = p.stem().string();
  // For example, "dir/Game.ACE" with n = 2 gives "dir/Game.C01" and then "dir/Game.c01".
  std::vector<std::string> names{stem + (upper ? ".C" : ".c") + number, stem + (upper ? ".c" : ".C") + number};
  return names;
}

}  // namespace

std::expected<VolumeSet, std::string> VolumeSet::open(const std::string& path) {
  VolumeSet set;
  auto first = ArchiveFile::open(path);
  if (!first) return std::unexpected(first.error());
  set.volumes_.push_back(std::move(*first));
  auto volume = read_volume(set.volumes_.back(), true);
  if (!volume) return std::unexpected(volume.error());
  set.solid_ = volume->solid;

  std::optional<Member> open_member;  // a member whose last piece is still to come
  std::string volume_name = std::filesystem::path(path).filename().string();
  for (unsigned n = 1;; ++n) {
    for (auto& block : volume->files) {
      const bool continued = (block.flags & kFileContinuedFromPrevious) != 0;
      // A continued block must arrive exactly when a member is open; in the first volume a
      // continued block means a later volume was opened instead.
      if (continued != open_member.has_value()) {
        if (continued && n == 1)
          return std::unexpected(qlb::format("'{}' is not the first volume of its ACE archive", volume_name));
        return std::unexpected(qlb::format("The ACE volumes do not fit together at '{}'", volume_name));
      }
      // The piece keeps the index of its volume in volumes_, so a reader can find its bytes
      // through volume(index).
      Piece piece{set.volumes_.size() - 1, block.data_offset, block.packed};
      if (open_member) {
        // The member's packed size is the sum of all its pieces.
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
    std::optional<ArchiveFile> next;
    for (const auto& name : names) {
      // An open error other than the file being absent ends the whole open; an absent name just
      // moves on to the other case.
      auto opened = ArchiveFile::open_if_present(name);
      if (!opened) return std::unexpected(opened.error());
      if (*opened) {
        next = std::move(*opened);
        volume_name = std::filesystem::path(name).filename().string();
        break;
      }
    }
    // A missing next volume is accepted only when no member is cut at this volume's end; the
    // listing then stops here.
    if (!next) {
      if (open_member)
        return std::unexpected(qlb::format("The ACE volume '{}' is missing (the archive continues into it)",
                                           std::filesystem::path(names[0]).filename().string()));
      break;
    }
    set.volumes_.push_back(std::move(*next));
    const unsigned previous = volume->number;
    volume = read_volume(set.volumes_.back(), false);
    if (!volume) return std::unexpected(qlb::format("{} (volume '{}')", volume.error(), volume_name));
    // Volume numbers must run one after another, so a volume skipped or swapped under a .cNN name
    // is caught here.
    if (volume->number != previous + 1)
      return std::unexpected(qlb::format("The ACE volume '{}' does not follow the one before it", volume_name));
  }
  if (open_member) return std::unexpected(std::string("The ACE archive ends inside a member (its next volume is missing)"));
  return set;
}

}  // namespace qlb::multiformat::ace
