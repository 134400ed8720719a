// Streams that declare more memory than the readers' 512 MiB limit: a .lzma header or an
// xz block asking for a 3 GiB dictionary is refused before anything is allocated.
#include "test_support.hpp"

using namespace qlb::test;

namespace {

// A .lzma header (properties, dictionary size, unknown length) followed by a little data.
std::string lzma_with_dictionary(std::uint32_t dictionary) {
  std::string s(1, '\x5D');
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(dictionary >> (8 * i)));
  s.append(8, '\xFF');
  return s + std::string(64, '\0');
}

// Sets the LZMA2 dictionary byte of the first block header of an xz stream (as xz writes it:
// one filter, no sizes) and mends the header's CRC-32.
std::string with_xz_dictionary_byte(std::string xz, std::uint8_t dictionary) {
  const std::size_t block = 12;
  const std::size_t header_size = (static_cast<std::uint8_t>(xz[block]) + 1) * 4;
  EXPECT_EQ(xz[block + 2], '\x21');  // LZMA2
  xz[block + 4] = static_cast<char>(dictionary);
  const std::uint32_t crc = qlb::test_support::crc32_of(std::string_view(xz).substr(block, header_size - 4));
  for (int i = 0; i < 4; ++i) xz[block + header_size - 4 + i] = static_cast<char>(crc >> (8 * i));
  return xz;
}

}  // namespace

TEST(HostileMemory, ALzmaStreamDeclaringThreeGibibytesIsRefused) {
  TempDir t;
  write_file(t / "bomb.lzma", lzma_with_dictionary(0xC0000000u));
  auto x = extract(t / "bomb.lzma", t / "out");
  EXPECT_EQ(error_of(x), "LZMA 압축을 풀지 못했습니다: the dictionary needs more memory than the limit of 512 MiB");
  // A dictionary within the limit still decodes as before.
  write_file(t / "small.lzma", lzma_with_dictionary(1u << 20));
  EXPECT_EQ(error_of(extract(t / "small.lzma", t / "out2")).find("memory"), std::string::npos);
}

TEST(HostileMemory, AnXzBlockDeclaringThreeGibibytesIsRefused) {
  QLB_REQUIRE_TOOL("xz");
  TempDir t;
  write_file(t / "a.txt", sample_data(20000, 4));
  std::string tar = ustar_record("a.txt", read_file(t / "a.txt")) + std::string(1024, '\0');
  write_file(t / "a.tar", tar);
  ASSERT_EQ(run_shell("xz -k -c " + shell_quote(t / "a.txt") + " > " + shell_quote(t / "plain.xz")), 0);
  ASSERT_EQ(run_shell("xz -k -c " + shell_quote(t / "a.tar") + " > " + shell_quote(t / "plain.tar.xz")), 0);
  for (const char* name : {"plain.xz", "plain.tar.xz"}) {
    SCOPED_TRACE(name);
    const std::string bomb = std::string("bomb") + std::string(name).substr(5);
    write_file(t / bomb, with_xz_dictionary_byte(read_file(t / name), 39));  // 3 GiB
    auto x = extract(t / bomb, t / "out");
    EXPECT_NE(error_of(x).find("more than the limit of 512 MiB"), std::string::npos) << error_of(x);
    EXPECT_FALSE(fs::exists(t / "out/a.txt"));
    EXPECT_FALSE(fs::exists(t / "out/bomb"));
    auto listing = qlb::engine::list_archive((t / bomb).string(), std::nullopt);
    ASSERT_FALSE(listing);
    EXPECT_NE(listing.error().find("more than the limit of 512 MiB"), std::string::npos) << listing.error();
    // The same stream with its own small dictionary reads as ever.
    auto fine = extract(t / name, t / "fine");
    ASSERT_TRUE(fine.result) << error_of(fine);
    const bool tar = std::string_view(name).ends_with(".tar.xz");
    EXPECT_EQ(read_file(t / "fine" / (tar ? "a.txt" : "plain")) == read_file(t / "a.txt"), true);
  }
}

// An LHA level-3 header whose extended header claims 3.5 GB (found by fuzzing, when libarchive
// read LHA and allocated what the header claimed): refused as a size the file cannot hold.
TEST(HostileMemory, AnLhaHeaderClaimingMoreThanTheFileIsRefused) {
  TempDir t;
  std::string h(32, '\0');
  h[0] = 4;  // word size of a level-3 header
  h.replace(2, 5, "-lh0-");
  h[19] = 0x20;
  h[20] = 3;  // level
  const auto put32 = [&h](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(24, 64);           // the whole header: fixed part and extended headers
  put32(28, 0xD4D4D4D4u);  // the first extended header's size
  write_file(t / "bomb.lzh", h + std::string(64, '\0'));
  auto listing = qlb::engine::list_archive((t / "bomb.lzh").string(), std::nullopt);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(),
            "압축 파일을 열지 못했습니다: An extended LHA header at offset 32 declares 3570717908 bytes, more than its header holds");
  put32(24, 0xFFFFFE4Du);
  write_file(t / "bomb2.lzh", h + std::string(64, '\0'));
  EXPECT_EQ(qlb::engine::list_archive((t / "bomb2.lzh").string(), std::nullopt).error(),
            "압축 파일을 열지 못했습니다: The LHA header at offset 0 declares 4294966861 bytes, more than the file holds");
  // Level-3 archives made by real tools read as before.
  for (const char* rel : {"lzh/lhasa_lha_os2_208_h3_lh5.lzh", "lzh/lhasa_lha_os2_208_h3_subdir.lzh"}) {
    SCOPED_TRACE(rel);
    auto fine = qlb::engine::list_archive(fixture(rel).string(), std::nullopt);
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_GE(fine->entries.size(), 1u);
  }
}
