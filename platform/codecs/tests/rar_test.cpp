// RAR 2.9 streams cut out of the sample archives (unencrypted ones, found by a small
// walk over the RAR 4 block layout) and checked against the CRC-32 each file header
// states, one decoder per archive as a reader uses it, solid runs included.
#include <gtest/gtest.h>

#include <random>

#include "quillbark/codecs/rar.hpp"
#include "test_support.hpp"

namespace qlb::codecs::tests {
namespace {

// The memory limit for every decoder made here: 512 MiB, above the largest dictionary that
// dictionary() can give (0x10000 << 7, which is 8 MiB).
constexpr std::uint64_t kLimit = 512u << 20;

// One file block's header fields and its packed bytes. For a file split over volumes, packed holds
// the parts joined in volume order.
struct RarFile {
  std::string name;
  unsigned version = 0;
  unsigned method = 0;
  std::uint16_t flags = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  Bytes packed;
  // All three of flag bits 5 to 7 set marks a directory. The same bits otherwise choose the
  // dictionary size.
  bool directory() const { return (flags & 0xE0) == 0xE0; }
  // 64 KiB doubled once per step of flag bits 5 to 7, so a value of 2 gives 256 KiB and a value of
  // 6 gives 4 MiB.
  std::uint32_t dictionary() const { return 0x10000u << ((flags >> 5) & 7); }
};

// Reads n bytes little-endian, starting from the highest byte, so bytes 0x34 0x12 with n = 2 give
// 0x1234. d.at throws on a truncated header instead of reading past the end.
std::uint32_t le(const Bytes& d, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | d.at(at + static_cast<std::size_t>(i));
  return v;
}

// File blocks of an archive with plain headers; other blocks are stepped over. A
// file continued from the volume before is joined to it, and takes the CRC its
// last part states.
void rar4_files(const std::filesystem::path& path, std::vector<RarFile>& files) {
  Bytes d = read_file(path);
  // Skips the seven-byte RAR signature. Each block header then holds its type at +2, its flags at
  // +3 and its header size at +5.
  std::size_t p = 7;
  while (p + 7 <= d.size()) {
    unsigned type = d[p + 2];
    unsigned flags = le(d, p + 3, 2);
    std::size_t head = le(d, p + 5, 2);
    // A file block always carries a packed size after the header; other blocks carry one only with
    // flag 0x8000. The loop steps over it along with the header.
    std::size_t add = (flags & 0x8000) || type == 0x74 ? le(d, p + 7, 4) : 0;
    if (type == 0x74) {
      RarFile f;
      f.flags = static_cast<std::uint16_t>(flags);
      f.size = le(d, p + 11, 4);
      f.crc = le(d, p + 16, 4);
      f.version = d[p + 24];
      f.method = d[p + 25];
      std::size_t name_size = le(d, p + 26, 2);
      // Flag 0x100 puts eight more bytes before the name.
      std::size_t name_at = p + 32 + ((flags & 0x100) ? 8 : 0);
      f.name.assign(d.begin() + static_cast<std::ptrdiff_t>(name_at),
                    d.begin() + static_cast<std::ptrdiff_t>(name_at + name_size));
      f.packed.assign(d.begin() + static_cast<std::ptrdiff_t>(p + head),
                      d.begin() + static_cast<std::ptrdiff_t>(p + head + add));
      // A continued part with no earlier file, as when a volume starts mid-file, is kept as a file
      // of its own.
      if ((flags & 0x01) && !files.empty()) {
        files.back().packed.insert(files.back().packed.end(), f.packed.begin(), f.packed.end());
        files.back().crc = f.crc;
      } else {
        files.push_back(std::move(f));
      }
    }
    // A header size below 7 would leave p stuck or inside the header, so the walk stops there, and
    // also at block type 0x7B.
    if (head < 7 || type == 0x7B) break;
    p += head + add;
  }
}

std::vector<RarFile> rar4_files(const std::filesystem::path& path) {
  std::vector<RarFile> files;
  rar4_files(path, files);
  return files;
}

// Maps the version byte to a decoder: 15 gives v15, 29 and above give v29, and anything else gives
// v20, so 26 decodes as v20.
RarVersion version_of(unsigned v) { return v == 15 ? RarVersion::v15 : v < 29 ? RarVersion::v20 : RarVersion::v29; }

// Decodes every compressed file of the archive in order through one decoder, as a
// reader does, and expects `files` of them.
void check_archive(const std::vector<const char*>& volumes, bool solid, std::size_t in_piece, std::size_t out_piece,
                   int files_expected) {
  std::vector<RarFile> files;
  for (const char* volume : volumes) {
    QLB_FIXTURE(path, volume);
    rar4_files(path, files);
  }
  // Made lazily from the first compressed file's version and dictionary. Solid runs reuse it for
  // every later file.
  std::unique_ptr<RarDecoder> decoder;
  int checked = 0;
  bool first = true;
  for (const RarFile& f : files) {
    if (f.directory() || f.method == 0x30) continue;
    SCOPED_TRACE(f.name);
    if (!decoder) {
      auto made = make_rar_decoder(version_of(f.version), f.dictionary(), kLimit);
      EXPECT_TRUE(made) << made.error();
      if (!made) return;
      decoder = std::move(*made);
    }
    // Only later files of a solid archive ask the decoder to continue from the previous file's
    // state.
    decoder->start_file(f.size, solid && !first);
    first = false;
    auto out = decode_in_pieces(*decoder, f.packed, in_piece, out_piece, f.size);
    EXPECT_TRUE(out) << out.error();
    if (!out) return;
    EXPECT_EQ(out->size(), f.size);
    EXPECT_EQ(crc32_of(*out), f.crc);
    ++checked;
    // A non-solid archive gets a fresh decoder per file, built from that file's own header.
    if (!solid) decoder.reset();
  }
  // Directories and method 0x30 entries are never counted, so files_expected covers only the
  // decoded files.
  EXPECT_EQ(checked, files_expected);
}

struct ArchiveCase {
  const char* name;
  std::vector<const char*> volumes;
  bool solid;
  int files;
};

class RarArchives : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(RarArchives, EveryFileMatchesItsCrc) {
  const ArchiveCase& c = GetParam();
  check_archive(c.volumes, c.solid, 1 << 16, 1 << 16, c.files);
}

TEST_P(RarArchives, DecodesInAnyPieces) {
  const ArchiveCase& c = GetParam();
  // Odd piece sizes such as 4093 and 777, and pieces of one byte, put boundaries in the middle of
  // codes and matches.
  check_archive(c.volumes, c.solid, 1, 4093, c.files);
  check_archive(c.volumes, c.solid, 777, 1, c.files);
}

INSTANTIATE_TEST_SUITE_P(
    Rar, RarArchives,
    ::testing::Values(ArchiveCase{"v29_plain", {"rar/v2.9/sharpcompress_Rar.plain.rar"}, false, 3},
                      ArchiveCase{"v29_rar4_plain", {"rar/v2.9/sharpcompress_Rar4.plain.rar"}, false, 3},
                      ArchiveCase{"v29_solid", {"rar/v2.9/sharpcompress_Rar.solid.rar"}, true, 3},
                      ArchiveCase{"v29_unicode", {"rar/v2.9/libarchive_rar_unicode.rar"}, false, 1},
                      ArchiveCase{"v15_plain", {"rar/v1.5/sharpcompress_Rar15.plain.rar"}, false, 3},
                      ArchiveCase{"v20_plain", {"rar/v2.0/sharpcompress_Rar2.plain.rar"}, false, 3},
                      ArchiveCase{"v20_volumes",
                                  {"rar/v2.0/multi/Rar2.multi.rar", "rar/v2.0/multi/Rar2.multi.r00",
                                   "rar/v2.0/multi/Rar2.multi.r01", "rar/v2.0/multi/Rar2.multi.r02",
                                   "rar/v2.0/multi/Rar2.multi.r03", "rar/v2.0/multi/Rar2.multi.r04",
                                   "rar/v2.0/multi/Rar2.multi.r05"},
                                  false,
                                  3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rar29, RefusesADictionaryBeyondTheLimit) {
  // The 4 MiB dictionary is refused at creation against the 2 MiB limit, before any input is read.
  auto d = make_rar_decoder(RarVersion::v29, 4u << 20, 2u << 20);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "the RAR dictionary needs 4 MiB, more than the memory limit of 2 MiB");
}

// Cut and bit-flipped streams of every version end with a text or stay within the
// declared size (the reader's CRC check catches the rest).
TEST(Rar, DamagedStreamsEndCleanly) {
  for (const char* fixture : {"rar/v1.5/sharpcompress_Rar15.plain.rar", "rar/v2.0/sharpcompress_Rar2.plain.rar",
                              "rar/v2.9/sharpcompress_Rar.plain.rar"}) {
    QLB_FIXTURE(path, fixture);
    std::mt19937 rng(3);
    for (const RarFile& f : rar4_files(path)) {
      if (f.directory() || f.method == 0x30) continue;
      SCOPED_TRACE(::testing::Message() << fixture << " " << f.name);
      // Each attempt gets its own decoder, so no state left by an earlier failed decode can affect
      // the next one.
      auto fresh = [&] {
        auto d = make_rar_decoder(version_of(f.version), f.dictionary(), kLimit);
        EXPECT_TRUE(d);
        (*d)->start_file(f.size, false);
        return std::move(*d);
      };
      const std::size_t n = f.packed.size();
      // Streams cut at 0 bytes, 1 byte, a third, and all but the last ten bytes must each fail
      // with the damaged-data text.
      for (std::size_t cut : {std::size_t{0}, std::size_t{1}, n / 3, n - 10}) {
        auto d = fresh();
        auto out = decode_in_pieces(*d, std::span(f.packed).first(cut), 4096, 4096, f.size);
        ASSERT_FALSE(out) << "cut at " << cut;
        EXPECT_NE(out.error().find("RAR data is damaged"), std::string::npos) << out.error();
      }
      for (int round = 0; round < 30; ++round) {
        Bytes flipped = f.packed;
        // A flipped stream may still decode. When it does, it must give exactly the declared size;
        // wrong bytes are left to the CRC check.
        flipped[rng() % n] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        auto d = fresh();
        auto out = decode_in_pieces(*d, flipped, 4096, 4096, f.size);
        if (out) {
          EXPECT_EQ(out->size(), f.size);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qlb::codecs::tests
