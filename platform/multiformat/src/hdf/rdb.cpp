/*
 * Finds an Amiga Rigid Disk Block among the first 16 blocks and follows its linked list of
 * partition blocks. Each block gives a drive name, byte offset, length, block size and DOS type. A
 * missing RDSK mark gives an empty optional, not an error. A failed checksum, an unsupported block
 * size, a loop, a block past the image or an impossible geometry is an error.
 */
#include "rdb.hpp"

#include <array>
#include <unordered_set>

#include "../adf/adf_volume.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::hdf {
namespace {

using disk::be32;

constexpr std::uint32_t kEndOfList = 0xFFFFFFFF;
// The RDB and its partition blocks lie in the first cylinders; a list longer
// than this is damage.
constexpr int kMaxPartitions = 128;

using Block = std::array<unsigned char, 512>;

// RDB blocks carry their size in longs at 4 and a checksum over that many longs at 8.
bool rdb_checksum_ok(const Block& b) {
  const std::uint32_t longs = be32(b, 4);
  // Limiting the count to 8 to 128 longs keeps the sum within the 512-byte block.
  if (longs < 8 || longs > 128) return false;
  std::uint32_t sum = 0;
  // The longs, the stored checksum among them, must add up to zero modulo 2^32.
  for (std::uint32_t i = 0; i < longs; ++i) sum += be32(b, i * 4);
  return sum == 0;
}

}  // namespace

std::expected<std::optional<std::vector<Partition>>, std::string> read_rdb(const disk::DiskImage& image) {
  Block rdsk;
  std::optional<std::uint32_t> at;
  for (std::uint32_t n = 0; n < 16 && !at; ++n)
    if (image.read(n * 512, rdsk) && std::string_view(reinterpret_cast<const char*>(rdsk.data()), 4) == "RDSK") at = n;
  if (!at) return std::optional<std::vector<Partition>>{};
  if (!rdb_checksum_ok(rdsk)) return std::unexpected(qlb::format("The Rigid Disk Block (block {}) fails its checksum", *at));
  const std::uint32_t block_size = be32(rdsk, 16);
  if (block_size != 512) return std::unexpected(qlb::format("The Rigid Disk Block's block size of {} bytes is not supported", block_size));

  std::vector<Partition> parts;
  std::unordered_set<std::uint32_t> seen;
  // The first partition block's number is at 28 of the RDB, and each PART block gives the next at
  // 16.
  for (std::uint32_t n = be32(rdsk, 28); n != kEndOfList;) {
    // Revisiting a block or passing kMaxPartitions blocks are both reported as a loop.
    if (parts.size() >= kMaxPartitions || !seen.insert(n).second)
      return std::unexpected(std::string("The partition list of the Rigid Disk Block loops"));
    Block b;
    if (!image.read(std::uint64_t{n} * 512, b))
      return std::unexpected(qlb::format("The image is cut short: partition block {} lies past its end", n));
    if (std::string_view(reinterpret_cast<const char*>(b.data()), 4) != "PART" || !rdb_checksum_ok(b))
      return std::unexpected(qlb::format("Partition block {} is damaged", n));
    Partition p;
    // The name length byte sits at 36, capped at 31, and the name starts at 37.
    const unsigned len = std::min<unsigned>(b[36], 31);
    p.drive = adf::amiga_name(std::span(b).subspan(37, len));
    if (p.drive.empty()) p.drive = qlb::format("partition{}", parts.size());
    // The block size at 132 is counted in longs, so 128 means 512 bytes; surfaces, blocks per
    // track and the low and high cylinders follow at 140, 148, 164 and 168.
    const std::uint64_t block_bytes = std::uint64_t{be32(b, 132)} * 4;
    const std::uint64_t surfaces = be32(b, 140), per_track = be32(b, 148);
    const std::uint64_t low = be32(b, 164), high = be32(b, 168);
    if (block_bytes == 0 || block_bytes > 65536 || surfaces == 0 || per_track == 0 || high < low ||
        surfaces * per_track > 0xFFFFFFFF)
      return std::unexpected(qlb::format("Partition {} has an impossible geometry", p.drive));
    // With 2 surfaces, 32 blocks per track and 512-byte blocks, a cylinder is 32768 bytes, so
    // cylinders 2 to 9 give offset 65536 and length 262144.
    const std::uint64_t cylinder = surfaces * per_track * block_bytes;
    p.offset = low * cylinder;
    p.length = (high - low + 1) * cylinder;
    p.block_size = static_cast<std::uint32_t>(block_bytes);
    p.dos_type = be32(b, 192);
    parts.push_back(std::move(p));
    n = be32(b, 16);
  }
  return parts;
}

}  // namespace qlb::multiformat::hdf
