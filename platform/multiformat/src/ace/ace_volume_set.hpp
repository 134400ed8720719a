// An ACE archive as one list of members over its volumes. A member cut at a volume's
// end has one FILE block per piece (flagged as continuing and as continued), and
// the pieces are joined in volume order.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "../archive_file.hpp"
#include "ace_headers.hpp"

namespace qlb::multiformat::ace {

struct Piece {
  std::size_t volume = 0;  // index into the set's volumes
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Member {
  FileBlock header;  // of the first piece; the CRC is the last piece's
  std::uint64_t packed = 0;
  std::vector<Piece> pieces;
};

class VolumeSet {
 public:
  // Opens the archive at `path` and every volume it continues into.
  static std::expected<VolumeSet, std::string> open(const std::string& path);

  bool solid() const { return solid_; }
  const std::vector<Member>& members() const { return members_; }
  const ArchiveFile& volume(std::size_t index) const { return volumes_[index]; }

 private:
  std::vector<ArchiveFile> volumes_;
  std::vector<Member> members_;
  bool solid_ = false;
};

}  // namespace qlb::multiformat::ace
