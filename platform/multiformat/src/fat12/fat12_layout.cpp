#include "fat12_layout.hpp"

#include <array>
#include <bit>

#include "quillbark/common/format.hpp"

namespace qlb::multiformat::fat12 {
namespace {

using disk::le16;
using disk::le32;

// FAT12 means fewer clusters than this; more is FAT16 or FAT32.
constexpr std::uint32_t kMaxClusters = 4084;

struct Bpb {
  std::uint32_t sector_size, sectors_per_cluster, reserved, fats, root_entries, sectors_per_fat;
  std::uint64_t total_sectors;
};

Bpb parse_bpb(std::span<const unsigned char> boot) {
  Bpb b{};
  b.sector_size = le16(boot, 11);
  b.sectors_per_cluster = boot[13];
  b.reserved = le16(boot, 14);
  b.fats = boot[16];
  b.root_entries = le16(boot, 17);
  b.total_sectors = le16(boot, 19) != 0 ? le16(boot, 19) : le32(boot, 32);
  b.sectors_per_fat = le16(boot, 22);
  return b;
}

// The disks DOS 1.x and the later standard formats wrote, told apart by the
// media byte and the image size.
struct KnownFormat {
  std::uint64_t image_bytes;
  unsigned char media;
  Bpb bpb;
};
constexpr std::array kKnownFormats = {
    KnownFormat{160 * 1024, 0xFE, {512, 1, 1, 2, 64, 1, 320}},
    KnownFormat{180 * 1024, 0xFC, {512, 1, 1, 2, 64, 2, 360}},
    KnownFormat{320 * 1024, 0xFF, {512, 2, 1, 2, 112, 1, 640}},
    KnownFormat{360 * 1024, 0xFD, {512, 2, 1, 2, 112, 2, 720}},
    KnownFormat{720 * 1024, 0xF9, {512, 2, 1, 2, 112, 3, 1440}},
    KnownFormat{1200 * 1024, 0xF9, {512, 1, 1, 2, 224, 7, 2400}},
    KnownFormat{1440 * 1024, 0xF0, {512, 1, 1, 2, 224, 9, 2880}},
    KnownFormat{2880 * 1024, 0xF0, {512, 2, 1, 2, 240, 9, 5760}},
};

// The sanity checks a BPB must pass before its numbers are used: anything else
// is a boot sector without one (or random bytes).
std::expected<Layout, std::string> layout_from(const Bpb& b) {
  if (b.sector_size < 128 || b.sector_size > 4096 || !std::has_single_bit(b.sector_size))
    return std::unexpected(qlb::format("its sector size of {} bytes is not a power of two from 128 to 4096", b.sector_size));
  if (b.sectors_per_cluster == 0 || !std::has_single_bit(b.sectors_per_cluster))
    return std::unexpected(qlb::format("{} sectors per cluster is not a power of two", b.sectors_per_cluster));
  if (b.reserved == 0) return std::unexpected(std::string("it reserves no boot sector"));
  if (b.fats == 0 || b.fats > 4) return std::unexpected(qlb::format("it claims {} FATs", b.fats));
  if (b.sectors_per_fat == 0) return std::unexpected(std::string("its FAT has no sectors"));
  if (b.root_entries == 0 || b.root_entries * 32 % b.sector_size != 0)
    return std::unexpected(qlb::format("{} root entries do not fill whole sectors", b.root_entries));
  const std::uint64_t root_sectors = b.root_entries * 32 / b.sector_size;
  const std::uint64_t data_start = b.reserved + std::uint64_t{b.fats} * b.sectors_per_fat + root_sectors;
  if (b.total_sectors <= data_start)
    return std::unexpected(qlb::format("its {} sectors leave no room for data", b.total_sectors));
  const std::uint64_t clusters = (b.total_sectors - data_start) / b.sectors_per_cluster;
  if (clusters == 0) return std::unexpected(std::string("it has no clusters"));
  if (clusters > kMaxClusters)
    return std::unexpected(qlb::format("its {} clusters make it FAT16 or larger, not FAT12", clusters));
  Layout l;
  l.sector_size = b.sector_size;
  l.cluster_size = b.sector_size * b.sectors_per_cluster;
  l.fat_offset = std::uint64_t{b.reserved} * b.sector_size;
  l.fat_bytes = b.sectors_per_fat * b.sector_size;
  if ((clusters + 2) * 3 / 2 + 1 > l.fat_bytes)
    return std::unexpected(qlb::format("its FAT of {} bytes is too small for {} clusters", l.fat_bytes, clusters));
  l.root_offset = l.fat_offset + std::uint64_t{b.fats} * l.fat_bytes;
  l.root_entries = b.root_entries;
  l.data_offset = data_start * b.sector_size;
  l.clusters = static_cast<std::uint32_t>(clusters);
  return l;
}

}  // namespace

Flavour settle_flavour(const disk::DiskImage& image) {
  std::array<unsigned char, 512> boot{};
  if (!image.read(0, boot)) return Flavour::Pc;
  const bool x86_jump = boot[0] == 0xEB || boot[0] == 0xE9;
  const bool signature = boot[510] == 0x55 && boot[511] == 0xAA;
  if (x86_jump || signature) return Flavour::Pc;
  return layout_from(parse_bpb(boot)) ? Flavour::AtariSt : Flavour::Pc;
}

std::expected<Layout, std::string> read_layout(const disk::DiskImage& image, Flavour flavour) {
  std::array<unsigned char, 512> boot{};
  if (!image.read(0, boot)) return std::unexpected(std::string("Not a FAT12 floppy image: it is shorter than one sector"));
  auto layout = layout_from(parse_bpb(boot));
  if (!layout && flavour == Flavour::Pc) {
    // DOS 1.x wrote no BPB: the FAT's first byte repeats the media byte, and the
    // image size tells the geometry.
    std::array<unsigned char, 3> fat{};
    if (image.read(512, fat) && fat[1] == 0xFF && fat[2] == 0xFF) {
      for (const auto& known : kKnownFormats)
        if (known.image_bytes == image.size() && known.media == fat[0]) return layout_from(known.bpb);
    }
  }
  if (!layout) return std::unexpected(qlb::format("Not a FAT12 floppy image: the boot sector's BPB is not sane ({})", layout.error()));
  return layout;
}

}  // namespace qlb::multiformat::fat12
