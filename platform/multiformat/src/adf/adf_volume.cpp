/*
 * Lists the files of an AmigaDOS volume within a disk image. dos_flags checks the boot block's
 * "DOS" tag and returns its flags byte, whose low bit selects FFS. VolumeWalk finds the root
 * block, then follows each folder's 72 hash slots and each slot's chain of header blocks, going
 * down into subfolders. It turns each file's data block list, read from its header and extension
 * blocks, into extents shifted by base. A set of block numbers already seen catches loops, and an
 * ExtentBudget sized to the block count limits the data blocks of all files together. amiga_name
 * converts the stored Latin-1 names to UTF-8.
 */
#include "adf_volume.hpp"

#include <array>
#include <optional>
#include <unordered_set>

#include "quillbark/common/charset.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::adf {
namespace {

using disk::be32;
using disk::DiskFile;

constexpr std::uint32_t kBlock = 512;
// 512 / 4 = 128 longs per block, minus 56 longs of other fields, leaves 72 slots.
constexpr std::uint32_t kHashSlots = kBlock / 4 - 56;  // 72
// That is 308: pointer i sits at 308 − 4·i, so slot 0 is at 308 and slot 71 at 24, the same range
// as a folder's hash table at offset 24.
constexpr std::uint32_t kTableEnd = kBlock - 204;      // the first data pointer, the rest below it
constexpr std::uint32_t kTypeHeader = 2, kTypeData = 8, kTypeList = 16;
// Secondary types, read from the block's last long; file types are negative.
constexpr std::int32_t kRoot = 1, kDir = 2, kSoftLink = 3, kDirLink = 4, kFile = -3, kFileLink = -4;
// Folders nest no deeper than this on a sound volume; deeper is damage.
constexpr int kMaxDepth = 100;

using Block = std::array<unsigned char, kBlock>;

// The 128 big-endian longs are summed with wraparound modulo 2^32; the stored checksum is one of
// them, so a sound block sums to exactly zero.
bool checksum_ok(const Block& b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kBlock; i += 4) sum += be32(b, i);
  return sum == 0;
}

class VolumeWalk {
 public:
  VolumeWalk(const disk::DiskImage& v, std::uint64_t base, std::vector<DiskFile>& out)
      : v_(v), base_(base), blocks_(v.size() / kBlock), out_(out), budget_(blocks_) {}

  std::expected<void, std::string> run(const std::string& prefix) {
    auto root = find_root();
    if (!root) return std::unexpected(root.error());
    // run is reached only after walk_volume has checked dos_flags, so the value is present. With
    // the low bit set, data blocks are raw 512 bytes; with it clear, OFS blocks carry a 24-byte
    // header.
    ffs_ = (*dos_flags(v_) & 1) != 0;
    return walk_folder(*root, prefix, 0);
  }

 private:
  std::expected<Block, std::string> read(std::uint64_t n, std::string_view what) const {
    Block b;
    // Blocks 0 and 1 are the boot block, so no pointer may name them.
    if (n < 2 || n >= blocks_) return std::unexpected(qlb::format("{} points at block {}, outside the volume", what, n));
    if (!v_.read(n * kBlock, b)) return std::unexpected(qlb::format("The image is cut short: block {} of {} lies past its end", n, what));
    return b;
  }

  static bool is_root(const Block& b) {
    // A root has primary type 2, secondary type 1, and a hash table size of 72 at offset 12.
    return be32(b, 0) == kTypeHeader && static_cast<std::int32_t>(be32(b, kBlock - 4)) == kRoot &&
           be32(b, 12) == kHashSlots;
  }

  // The root sits in the middle of the volume; the boot block's pointer is
  // often 0, so it only serves as a later guess.
  std::expected<std::uint64_t, std::string> find_root() const {
    std::array<unsigned char, 12> boot{};
    v_.read(0, boot);
    // A DD disk of 1760 blocks gives 880; an HD disk of 3520 gives 1760.
    const std::uint64_t middle = (blocks_ + 1) / 2;
    Block b;
    // Tracked so that a middle block past the end of the file is reported as a cut-short image
    // rather than as damage.
    const bool readable = middle >= 2 && middle < blocks_ && v_.read(middle * kBlock, b);
    if (readable && is_root(b)) return middle;
    // Then the boot block's pointer, and the DD and HD floppy roots for disks
    // imaged with extra tracks past the file system.
    for (const std::uint64_t n : {std::uint64_t{be32(boot, 8)}, std::uint64_t{880}, std::uint64_t{1760}})
      if (n >= 2 && n < blocks_ && v_.read(n * kBlock, b) && is_root(b)) return n;
    if (!readable) return std::unexpected(qlb::format("The image is cut short: the root block {} lies past its end", middle));
    return std::unexpected(qlb::format("The root block of the volume is not at block {} (the disk is damaged)", middle));
  }

  // A header block of the walk: type, checksum and loops checked.
  std::expected<Block, std::string> header(std::uint64_t n, std::string_view what) {
    auto b = read(n, what);
    if (!b) return b;
    // Blocks are marked as seen before the type check, so any header reached twice fails, whether
    // from a chain loop or a folder that lists itself.
    if (!seen_.insert(n).second) return std::unexpected(qlb::format("The folders of the volume loop at block {}", n));
    if (be32(*b, 0) != kTypeHeader) return std::unexpected(qlb::format("Block {} ({}) is not a header block", n, what));
    if (!checksum_ok(*b)) return std::unexpected(qlb::format("Block {} ({}) fails its checksum", n, what));
    return b;
  }

  static std::string name_of(const Block& b) {
    // The length byte is at offset 432, capped at 30, and the name follows from offset 433.
    const unsigned len = std::min<unsigned>(b[kBlock - 80], 30);
    return amiga_name(std::span(b).subspan(kBlock - 79, len));
  }

  std::expected<void, std::string> walk_folder(std::uint64_t n, const std::string& prefix, int depth) {
    auto folder = header(n, prefix.empty() ? "the root" : prefix);
    if (!folder) return std::unexpected(folder.error());
    if (depth > kMaxDepth) return std::unexpected(qlb::format("Folder '{}' is nested too deeply", prefix));
    for (std::uint32_t slot = 0; slot < kHashSlots; ++slot) {
      // Each slot heads a chain linked through the pointer at offset 496, and 0 ends it.
      for (std::uint64_t e = be32(*folder, 24 + slot * 4); e != 0;) {
        auto entry = header(e, "a folder entry");
        if (!entry) return std::unexpected(entry.error());
        const std::string path = prefix + name_of(*entry);
        if (auto r = add_entry(e, *entry, path, depth); !r) return r;
        e = be32(*entry, kBlock - 16);
      }
    }
    return {};
  }

  std::expected<void, std::string> add_entry(std::uint64_t n, const Block& b, const std::string& path, int depth) {
    switch (static_cast<std::int32_t>(be32(b, kBlock - 4))) {
      case kDir:
        out_.push_back(DiskFile{path, EntryKind::Folder, 0, {}, {}});
        seen_.erase(n);  // walk_folder reads it again as the folder's own header
        return walk_folder(n, path + "/", depth + 1);
      case kFile:
        return add_file(n, b, path);
      case kSoftLink:
      case kFileLink:
      case kDirLink:
        // Links are reported as links and not followed, so link cycles cannot trap the walk.
        out_.push_back(DiskFile{path, EntryKind::Link, 0, {}, {}});
        return {};
      default:
        return std::unexpected(qlb::format("'{}' has an unknown entry type at block {}", path, n));
    }
  }

  // The data block numbers of a file, from its header and extension blocks;
  // each table lists its blocks from the end of the table downward.
  std::expected<std::vector<std::uint64_t>, std::string> data_blocks(const Block& head, std::uint64_t needed,
                                                                     const std::string& path) {
    // Not reserved from the size: each pointer must first be read from a table.
    std::vector<std::uint64_t> blocks;
    Block table = head;
    for (std::uint64_t tables = 0;; ++tables) {
      // The count at offset 8 is capped at 72, so a corrupt count cannot read beyond the pointer
      // table.
      const std::uint32_t used = std::min<std::uint32_t>(be32(table, 8), kHashSlots);
      for (std::uint32_t i = 0; i < used && blocks.size() < needed; ++i) blocks.push_back(be32(table, kTableEnd - 4 * i));
      if (blocks.size() >= needed) return blocks;
      const std::uint64_t next = be32(table, kBlock - 8);
      if (next == 0) return std::unexpected(qlb::format("'{}' has fewer data blocks than its size needs", path));
      // Two checks stop a looping chain: more tables than the volume has blocks, or an extension
      // block that was already met.
      if (tables > blocks_) return std::unexpected(qlb::format("The extension blocks of '{}' loop", path));
      auto ext = read(next, path);
      if (!ext) return std::unexpected(ext.error());
      if (!seen_.insert(next).second) return std::unexpected(qlb::format("The extension blocks of '{}' loop", path));
      if (be32(*ext, 0) != kTypeList || !checksum_ok(*ext))
        return std::unexpected(qlb::format("Extension block {} of '{}' is damaged", next, path));
      table = *ext;
    }
  }

  std::expected<void, std::string> add_file(std::uint64_t n, const Block& head, const std::string& path) {
    DiskFile f{path, EntryKind::File, be32(head, kBlock - 188), {}, {}};
    // OFS keeps 488 bytes per block. A 1000-byte file needs (1000 + 487) / 488 = 3 blocks on OFS
    // and 2 on FFS.
    const std::uint32_t per_block = ffs_ ? kBlock : kBlock - 24;
    const std::uint64_t needed = (f.size + per_block - 1) / per_block;
    // This rejects an impossible size before any budget is spent on it.
    if (needed > blocks_) return std::unexpected(qlb::format("'{}' claims {} bytes, more than the volume holds", path, f.size));
    if (!budget_.take(needed)) return std::unexpected(std::string(disk::kTooManyBlocks));
    auto blocks = data_blocks(head, needed, path);
    if (!blocks) return std::unexpected(blocks.error());
    std::uint64_t left = f.size;
    for (std::size_t i = 0; i < blocks->size(); ++i) {
      const std::uint64_t d = (*blocks)[i];
      // Every block but the last holds a full block's worth; in the 1000-byte OFS case the lengths
      // are 488, 488 and 24.
      const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, per_block));
      // The block must also lie wholly inside the image, not only inside the counted block range.
      if (d < 2 || d >= blocks_ || (d + 1) * kBlock > v_.size())
        return std::unexpected(qlb::format("'{}' points at block {}, outside the volume", path, d));
      // Only the first bad OFS block is recorded; the file is still listed and the walk goes on.
      if (!ffs_ && !f.damage) f.damage = check_ofs_block(d, n, i + 1, length);
      // Offsets are moved by base_ into the reader's image, skipping the 24-byte OFS header.
      disk::add_extent(f.extents, base_ + d * kBlock + (ffs_ ? 0 : 24), length);
      left -= length;
    }
    out_.push_back(std::move(f));
    return {};
  }

  // OFS data blocks carry their file, place and length, and a checksum.
  std::optional<std::string> check_ofs_block(std::uint64_t d, std::uint64_t file, std::uint64_t seq,
                                             std::uint32_t length) const {
    Block b;
    if (!v_.read(d * kBlock, b)) return qlb::format("data block {} cannot be read", d);
    // A data block has type 8, its file header's block number, a sequence number counting from 1,
    // and its byte count.
    if (be32(b, 0) != kTypeData || be32(b, 4) != file || be32(b, 8) != seq || be32(b, 12) != length)
      return qlb::format("data block {} does not belong to the file at this place", d);
    if (!checksum_ok(b)) return qlb::format("data block {} fails its checksum", d);
    return std::nullopt;
  }

  const disk::DiskImage& v_;
  std::uint64_t base_;
  std::uint64_t blocks_;
  std::vector<DiskFile>& out_;
  disk::ExtentBudget budget_;
  std::unordered_set<std::uint64_t> seen_;
  bool ffs_ = false;
};

}  // namespace

std::expected<unsigned, std::string> dos_flags(const disk::DiskImage& volume) {
  std::array<unsigned char, 4> id{};
  if (!volume.read(0, id)) return std::unexpected(std::string("Not an AmigaDOS volume: it is shorter than its boot block"));
  const std::string_view tag(reinterpret_cast<const char*>(id.data()), 3);
  if (tag == "DOS" && id[3] <= 5) return id[3];
  if (tag == "DOS")
    return std::unexpected(qlb::format("Not a readable AmigaDOS volume: DOS\\{} (long file names) is not supported", id[3]));
  std::string what;
  // Bytes that cannot be printed are shown as '.' in the message.
  for (const unsigned char c : id) what += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  if (tag == "PFS" || tag == "SFS" || tag == "KIC")
    return std::unexpected(qlb::format("Not an AmigaDOS volume: it holds another file system ({}), whose files cannot be listed", what));
  return std::unexpected(qlb::format("Not an AmigaDOS volume (it starts with '{}'): a game or non-DOS disk has no files to list", what));
}

std::expected<void, std::string> walk_volume(const disk::DiskImage& volume, std::uint64_t base,
                                             const std::string& prefix, std::vector<disk::DiskFile>& out) {
  if (auto flags = dos_flags(volume); !flags) return std::unexpected(flags.error());
  return VolumeWalk(volume, base, out).run(prefix);
}

std::string amiga_name(std::span<const unsigned char> latin1) {
  std::string out;
  for (const unsigned char c : latin1) {
    // The C1 range 0x7F–0x9F is replaced as well as ASCII control codes.
    if (c < 0x20 || c == '/' || c == '\\' || (c >= 0x7F && c < 0xA0)) out += '_';
    else charset::append_utf8(out, c);
  }
  return out;
}

}  // namespace qlb::multiformat::adf
