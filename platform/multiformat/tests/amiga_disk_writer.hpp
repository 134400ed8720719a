// A small AmigaDOS volume writer for tests: OFS or FFS (any DOS\0-5 flags),
// folders, files of any size (with extension blocks) and hard links, written
// block by block as the file system lays them out, with every checksum set.
// No Debian tool writes Amiga volumes, so the tests make their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlb::multiformat::testing {

class AmigaDiskWriter {
 public:
  // `blocks`: 1760 (DD), 3520 (HD) or a hard-disk partition's size.
  AmigaDiskWriter(unsigned dos_flags, std::uint32_t blocks, const std::string& volume_name = "Test");
  std::uint32_t root() const { return root_; }
  std::uint32_t add_folder(std::uint32_t parent, const std::string& name);
  std::uint32_t add_file(std::uint32_t parent, const std::string& name, const std::string& data);
  std::uint32_t add_hard_link(std::uint32_t parent, const std::string& name, std::uint32_t target, bool to_folder);
  std::uint32_t add_soft_link(std::uint32_t parent, const std::string& name, const std::string& target);
  // The volume with all checksums set.
  std::string image();

 private:
  using Block = std::vector<unsigned char>;
  std::uint32_t allocate();
  std::uint32_t new_header(std::uint32_t parent, const std::string& name, std::int32_t secondary);
  std::uint32_t hash(const std::string& name) const;
  void put(Block& b, std::size_t at, std::uint32_t v);
  std::uint32_t get(const Block& b, std::size_t at) const;

  unsigned flags_;
  std::uint32_t root_;
  std::uint32_t next_free_;
  std::vector<Block> blocks_;
  std::vector<bool> checksummed_;
};

}  // namespace qlb::multiformat::testing
