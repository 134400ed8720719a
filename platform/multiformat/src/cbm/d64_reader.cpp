#include "d64_reader.hpp"

#include <cstddef>
#include <vector>

#include "image_reader.hpp"
#include "petscii.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::size_t kSector = 256;
constexpr std::size_t kLargest = 206114;  // 42 tracks with error bytes

unsigned sectors_on(unsigned track) {
  if (track <= 17) return 21;
  if (track <= 24) return 19;
  if (track <= 30) return 18;
  return 17;
}

// The track count that a file size stands for; the error bytes, where present,
// follow the data and only say how the drive read each sector.
unsigned tracks_for(std::size_t size) {
  switch (size) {
    case 174848: case 175531: return 35;
    case 196608: case 197376: return 40;
    case 205312: case 206114: return 42;
    default: return 0;
  }
}

class D64Reader final : public cbm::ImageReader {
 public:
  D64Reader(std::vector<unsigned char> image, unsigned tracks) : image_(std::move(image)), tracks_(tracks) {
    for (unsigned t = 1; t <= tracks_; ++t) {
      first_.push_back(total_);
      total_ += sectors_on(t);
    }
    seen_dir_.assign(total_, false);
    const auto bam = *index_of(18, 0);
    dir_track_ = image_[bam * kSector];
    dir_sector_ = image_[bam * kSector + 1];
  }

 private:
  // The linear sector number, or none when the link points off the disk.
  std::optional<std::size_t> index_of(unsigned track, unsigned sector) const {
    if (track < 1 || track > tracks_ || sector >= sectors_on(track)) return std::nullopt;
    return first_[track - 1] + sector;
  }

  std::string off_disk(std::string_view what, unsigned track, unsigned sector) const {
    return qlb::format("D64 image is damaged: {} links to track {} sector {}, which is not on the disk", what, track,
                       sector);
  }

  std::expected<std::string, std::string> file_data(const std::string& name, unsigned track, unsigned sector) const {
    std::vector<bool> seen(total_, false);
    std::string data;
    for (;;) {
      const auto index = index_of(track, sector);
      if (!index) return std::unexpected(off_disk(qlb::format("the file {}", name), track, sector));
      if (seen[*index]) return std::unexpected(qlb::format("D64 image is damaged: the sector chain of {} loops", name));
      seen[*index] = true;
      const unsigned char* block = image_.data() + *index * kSector;
      if (block[0] == 0) {
        // The last sector: byte 1 is the index of its last used byte.
        const std::size_t used = block[1] >= 2 ? block[1] - 1u : 0u;
        data.append(reinterpret_cast<const char*>(block + 2), used);
        return data;
      }
      data.append(reinterpret_cast<const char*>(block + 2), kSector - 2);
      track = block[0];
      sector = block[1];
    }
  }

  std::expected<std::optional<cbm::LoadedEntry>, std::string> load_next() override {
    for (;;) {
      if (slot_ == 8) {
        if (dir_track_ == 0) return std::optional<cbm::LoadedEntry>{};
        const auto index = index_of(dir_track_, dir_sector_);
        if (!index) return std::unexpected(off_disk("the directory", dir_track_, dir_sector_));
        if (seen_dir_[*index]) return std::unexpected(std::string("D64 image is damaged: the directory chain loops"));
        seen_dir_[*index] = true;
        dir_ = *index;
        slot_ = 0;
        dir_track_ = image_[dir_ * kSector];
        dir_sector_ = image_[dir_ * kSector + 1];
      }
      const unsigned char* entry = image_.data() + dir_ * kSector + slot_ * 32;
      ++slot_;
      const unsigned char type = entry[2];
      if (type == 0) continue;  // an empty slot
      cbm::LoadedEntry loaded;
      loaded.header.name = cbm::petscii_name(std::span<const unsigned char>(entry + 5, 16));
      const unsigned kind = type & 0x0F;
      const unsigned blocks = entry[30] | entry[31] << 8u;
      if (kind >= 1 && kind <= 4 && blocks == 0 && entry[3] == 0) {
        // An entry of no blocks that links nowhere: directory art and separator
        // lines, which many real disks carry. It is an empty file.
      } else if (kind >= 1 && kind <= 4) {
        // SEQ, PRG, USR and REL hold data; a REL's side sectors are bookkeeping,
        // not part of its records.
        auto data = file_data(loaded.header.name, entry[3], entry[4]);
        if (!data) return std::unexpected(std::move(data.error()));
        loaded.data = std::move(*data);
      } else {
        loaded.header.kind = EntryKind::Other;  // DEL entries and the kinds other drives add
      }
      loaded.header.size = loaded.data.size();
      loaded.header.size_known = true;
      return std::optional<cbm::LoadedEntry>{std::move(loaded)};
    }
  }

  std::vector<unsigned char> image_;
  unsigned tracks_;
  std::vector<std::size_t> first_;
  std::size_t total_ = 0;
  std::vector<bool> seen_dir_;
  unsigned dir_track_ = 0, dir_sector_ = 0;
  std::size_t dir_ = 0;
  unsigned slot_ = 8;  // 8: the next directory sector is to be read
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_d64(const OpenRequest& request) {
  auto image = cbm::load_image(request.path, kLargest, "D64");
  if (!image) return std::unexpected(std::move(image.error()));
  const unsigned tracks = tracks_for(image->size());
  if (tracks == 0)
    return std::unexpected(qlb::format("Not a D64 image: {} bytes is not the size of a 35, 40 or 42 track disk",
                                       image->size()));
  std::unique_ptr<FormatReader> reader = std::make_unique<D64Reader>(std::move(*image), tracks);
  return reader;
}

}  // namespace qlb::multiformat
