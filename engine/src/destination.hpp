// The destination folder of one extraction, and every target reached beneath it
// without following a link. A link already inside the destination (made by someone
// else, or left there before) would otherwise carry an entry such as ldir/x to the
// link's target outside: an entry whose way leads through a link is skipped, as an
// existing target is. The archive's own files are guarded the same way: a target
// that is the archive being read (by identity, not by name) is never written over.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extraction_frame.hpp"

namespace qlb::engine {

// What an entry's target is before anything is written.
enum class TargetState {
  Absent,
  Exists,       // a file, folder or link is at the target
  ThroughLink,    // a folder on the way to the target is a link
  ArchiveItself,  // the target is one of the files being read
};

// Whether a file entry is written over what its target holds: never through a link or over
// the archive itself, over an existing target only with `overwrite`.
inline bool may_write(TargetState state, bool overwrite) {
  return state == TargetState::Absent || (state == TargetState::Exists && overwrite);
}

class Destination {
 public:
  // Creates the folder with all missing parents and resolves it to the destination base;
  // the texts are the frame's ("대상 폴더를 만들지 못했습니다: {}", `output_folder_check_error`).
  // The archive file is never written over, whatever name reaches it.
  static std::expected<Destination, std::string> prepare(const std::string& output_dir, const std::string& archive);
  Destination(Destination&& other) noexcept;
  Destination& operator=(Destination&&) = delete;
  ~Destination();

  const std::filesystem::path& base() const { return base_; }
  // The target's full path, as texts show it.
  std::filesystem::path target_path(std::string_view relative) const { return join_target(base_, relative); }

  // Further files that are never written over (volumes of the archive); one that does not exist is ignored.
  void protect(const std::filesystem::path& file);

  TargetState look(std::string_view relative) const;
  // Creates a folder entry's folder and its missing parents; false when the way leads through a link.
  std::expected<bool, std::string> make_folder(std::string_view relative) const;
  // Creates the missing parents of a file target; false when the way leads through a link.
  std::expected<bool, std::string> make_parent(std::string_view relative) const;
  // Creates (or truncates) a file target, replacing a link found at the target itself;
  // none when the way leads through a link.
  std::expected<std::optional<TargetFile>, std::string> create_file(std::string_view relative) const;
  // A file entry's target as `look` followed by `create_file` gives it: none when the entry is
  // skipped (an existing target without `overwrite`, the archive itself, a way through a link).
  std::expected<std::optional<TargetFile>, std::string> open_target(std::string_view relative, bool overwrite) const;
  // Removes a file target this extraction created, without following links on the way;
  // best effort, for a file that must not be left behind.
  void remove_file(std::string_view relative) const;

 private:
  struct FileId {
    std::uint64_t device;
    std::uint64_t inode;
  };
  Destination(std::filesystem::path base, int fd) : base_(std::move(base)), fd_(fd) {}
  std::filesystem::path base_;
  int fd_ = -1;
  std::vector<FileId> protected_;
};

}  // namespace qlb::engine
