/*
 * Builds an AmigaDOS volume in memory as a vector of 512-byte blocks. The constructor writes the
 * boot signature and a root header at the middle block. Each add_* call takes the next block from
 * allocate(), fills a header and puts it at the head of its parent's hash chain. Files also get
 * data blocks (OFS unless flag bit 0 selects FFS), plus extension blocks whenever 72 pointers fill
 * a table. Blocks are handed out in order and never freed, so a parent must exist before its
 * children. image() sets checksums on copies, so more adds may follow it.
 */
#include "amiga_disk_writer.hpp"

#include <algorithm>
#include <stdexcept>

namespace qlb::multiformat::testing {
namespace {
constexpr std::size_t kB = 512;
}

// The root is the middle block: (1760 + 1) / 2 = 880 for DD, 1760 for HD. Allocation starts at
// root + 2, so 882 is the first header on DD and root + 1 stays zeroed.
AmigaDiskWriter::AmigaDiskWriter(unsigned dos_flags, std::uint32_t blocks, const std::string& volume_name)
    : flags_(dos_flags), root_((blocks + 1) / 2), next_free_(root_ + 2), blocks_(blocks, Block(kB, 0)),
      checksummed_(blocks, false) {
  blocks_[0][0] = 'D';
  blocks_[0][1] = 'O';
  blocks_[0][2] = 'S';
  blocks_[0][3] = static_cast<unsigned char>(dos_flags);
  Block& r = blocks_[root_];
  // Root header: type 2, a hash table size of 72 at offset 12, and secondary type 1 in the last
  // long.
  put(r, 0, 2);
  put(r, 12, 72);
  put(r, kB - 4, 1);
  r[kB - 80] = static_cast<unsigned char>(volume_name.size());
  std::copy(volume_name.begin(), volume_name.end(), r.begin() + kB - 79);
  checksummed_[root_] = true;
}

void AmigaDiskWriter::put(Block& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<unsigned char>(v >> 24);
  b[at + 1] = static_cast<unsigned char>(v >> 16);
  b[at + 2] = static_cast<unsigned char>(v >> 8);
  b[at + 3] = static_cast<unsigned char>(v);
}

std::uint32_t AmigaDiskWriter::get(const Block& b, std::size_t at) const {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

std::uint32_t AmigaDiskWriter::allocate() {
  // Exceeding the block count given to the constructor throws; the image never grows.
  if (next_free_ >= blocks_.size()) throw std::runtime_error("test volume is full");
  return next_free_++;
}

std::uint32_t AmigaDiskWriter::hash(const std::string& name) const {
  // With flag bit 1 or 2 set (DOS\2 to DOS\5), Latin-1 lower case 0xE0 to 0xFE, except 0xF7, is
  // folded too. For "up": h = 2, then 2*13 + 'U'(85) = 111, then 111*13 + 'P'(80) = 1523, which
  // the mask leaves alone, and 1523 % 72 = 11 (slot offset 68).
  const bool intl = (flags_ & 6) != 0;
  std::uint32_t h = static_cast<std::uint32_t>(name.size());
  for (const unsigned char c0 : name) {
    unsigned c = c0;
    if ((c >= 'a' && c <= 'z') || (intl && c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 0x20;
    h = (h * 13 + c) & 0x7FF;
  }
  return h % 72;
}

std::uint32_t AmigaDiskWriter::new_header(std::uint32_t parent, const std::string& name, std::int32_t secondary) {
  const std::uint32_t n = allocate();
  Block& b = blocks_[n];
  put(b, 0, 2);
  put(b, 4, n);
  put(b, kB - 4, static_cast<std::uint32_t>(secondary));
  put(b, kB - 12, parent);
  b[kB - 80] = static_cast<unsigned char>(name.size());
  std::copy(name.begin(), name.end(), b.begin() + kB - 79);
  // Into the parent's hash slot, at the head of its chain.
  Block& p = blocks_[parent];
  // The header inherits the slot's old value as its chain link at kB-16, so names with equal
  // hashes are chained newest first.
  const std::size_t slot = 24 + hash(name) * 4;
  put(b, kB - 16, get(p, slot));
  put(p, slot, n);
  checksummed_[n] = true;
  return n;
}

std::uint32_t AmigaDiskWriter::add_folder(std::uint32_t parent, const std::string& name) {
  return new_header(parent, name, 2);
}

std::uint32_t AmigaDiskWriter::add_file(std::uint32_t parent, const std::string& name, const std::string& data) {
  const bool ffs = (flags_ & 1) != 0;
  // Example: 3000 bytes on OFS take ceil(3000/488) = 7 blocks. 150000 bytes on FFS take 293
  // blocks: 72 in the header and 72, 72, 72 and 5 in four extension blocks.
  const std::size_t per = ffs ? kB : kB - 24;
  const std::uint32_t head = new_header(parent, name, -3);
  put(blocks_[head], kB - 188, static_cast<std::uint32_t>(data.size()));
  const std::size_t count = (data.size() + per - 1) / per;
  std::uint32_t table = head;
  std::uint32_t in_table = 0;
  std::uint32_t previous_data = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // This is checked before each data block, so an extension block is made only when one more
    // pointer is needed.
    if (in_table == 72) {
      const std::uint32_t ext = allocate();
      Block& e = blocks_[ext];
      put(e, 0, 16);
      put(e, 4, ext);
      put(e, kB - 4, static_cast<std::uint32_t>(-3));
      put(e, kB - 12, head);
      put(blocks_[table], kB - 8, ext);
      checksummed_[ext] = true;
      table = ext;
      in_table = 0;
    }
    const std::uint32_t d = allocate();
    const std::size_t length = std::min(per, data.size() - i * per);
    Block& db = blocks_[d];
    if (i == 0) put(blocks_[head], 16, d);  // FFS keeps the first data block there too
    if (ffs) {
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i * per), length, db.begin());
    } else {
      put(db, 0, 8);
      put(db, 4, head);
      put(db, 8, static_cast<std::uint32_t>(i + 1));
      put(db, 12, static_cast<std::uint32_t>(length));
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i * per), length, db.begin() + 24);
      checksummed_[d] = true;
      // OFS data blocks chain forward through offset 16. previous_data is 0 only before the first
      // block, since no data block is ever below 882.
      if (previous_data != 0) put(blocks_[previous_data], 16, d);
      previous_data = d;
    }
    // Pointers fill the table from its end downward: the first at kB-204 = 308, the 72nd at 308 -
    // 4*71 = 24.
    put(blocks_[table], kB - 204 - 4 * in_table, d);
    ++in_table;
    put(blocks_[table], 8, in_table);
  }
  return head;
}

std::uint32_t AmigaDiskWriter::add_hard_link(std::uint32_t parent, const std::string& name, std::uint32_t target,
                                             bool to_folder) {
  const std::uint32_t n = new_header(parent, name, to_folder ? 4 : -4);
  put(blocks_[n], kB - 44, target);
  return n;
}

std::uint32_t AmigaDiskWriter::add_soft_link(std::uint32_t parent, const std::string& name, const std::string& target) {
  const std::uint32_t n = new_header(parent, name, 3);
  std::copy(target.begin(), target.end(), blocks_[n].begin() + 24);
  return n;
}

std::string AmigaDiskWriter::image() {
  std::string out;
  out.reserve(blocks_.size() * kB);
  for (std::size_t n = 0; n < blocks_.size(); ++n) {
    // The checksum is computed on a copy, so stored blocks keep a zero checksum field. Only
    // flagged blocks get one, so block 0 and FFS data blocks have none. Setting the field to minus
    // the sum makes all 128 longs add to 0 modulo 2^32.
    Block b = blocks_[n];
    if (checksummed_[n]) {
      put(b, 20, 0);
      std::uint32_t sum = 0;
      for (std::size_t i = 0; i < kB; i += 4) sum += get(b, i);
      put(b, 20, 0u - sum);
    }
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return out;
}

}  // namespace qlb::multiformat::testing
