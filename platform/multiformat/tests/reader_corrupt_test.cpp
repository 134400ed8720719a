// Damaged archives of the multi-format reader's formats, made by the real tools
// or taken from the fixtures: truncated files
// must end with an error, and no cut or flipped bit may crash the reader or
// trouble the sanitizers (this test is meant for the linux-asan preset).
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

struct Sample {
  std::string name;
  std::string bytes;
  bool detects_truncation;  // compress (.Z) has neither an end marker nor a length
  bool checks_data;         // a flipped bit in the middle of the data is caught
};

std::vector<Sample> make_samples(const TempDir& dir) {
  write_file(dir / "src" / "text.txt", sample_text(60000, 11));
  write_file(dir / "src" / "noise.bin", sample_noise(9000, 12));
  write_file(dir / "src" / "small.txt", "small\n");
  struct Recipe { const char* name; const char* tool; const char* create; bool truncation; bool data; };
  const Recipe recipes[] = {
      {"lzma2.7z", "7zz", "7zz a -m0=LZMA2 lzma2.7z src", true, true},
      {"ppmd.7z", "7zz", "7zz a -m0=PPMd -ms=off ppmd.7z src", true, true},
      {"bcj2.7z", "7zz", "7zz a -mf=BCJ2 bcj2.7z src", true, true},
      {"t.tgz", "bsdtar", "bsdtar -czf t.tgz src", true, true},
      {"t.tbz", "bsdtar", "bsdtar -cjf t.tbz src", true, true},
      {"t.txz", "bsdtar", "bsdtar -cJf t.txz src", true, true},
      {"t.tzst", "zstd", "tar --zstd -cf t.tzst src", true, true},  // the zstd tool adds a checksum
      {"t.tar.Z", "bsdtar", "bsdtar -cZf t.tar.Z src", false, false},
      {"t.lzh", "jlha", "jlha a t.lzh src/text.txt src/noise.bin src/small.txt", true, true},
      {"t.arc", "arc", "cd src && arc a ../t.arc text.txt noise.bin small.txt", true, true},
      {"t.arj", "arj", "arj a -y -m1 t.arj src/text.txt src/noise.bin src/small.txt >/dev/null", true, true},
      {"m4.arj", "arj", "arj a -y -m4 m4.arj src/text.txt src/small.txt >/dev/null", true, true},
      {"t.cab", "gcab", "gcab -c -z t.cab src/text.txt src/noise.bin src/small.txt", true, false},
      {"text.txt.gz", "gzip", "gzip -c src/text.txt > text.txt.gz", true, true},
      {"text.txt.bz2", "bzip2", "bzip2 -c src/text.txt > text.txt.bz2", true, true},
      {"text.txt.xz", "xz", "xz -c src/text.txt > text.txt.xz", true, true},
      {"text.txt.zst", "zstd", "zstd -q -c src/text.txt > text.txt.zst", true, true},
      {"text.txt.Z", "compress", "compress -c src/text.txt > text.txt.Z", false, false},
  };
  std::vector<Sample> samples;
  for (const auto& r : recipes) {
    if (!have_tool(r.tool)) {
      ADD_FAILURE() << r.tool << " is not installed";
      continue;
    }
    if (!run(dir.path(), r.create)) continue;
    samples.push_back({r.name, read_file(dir / r.name), r.truncation, r.data});
  }
  if (auto fixtures = fixtures_dir()) {
    for (const char* file : {"rar/v2.9/sharpcompress_Rar.plain.rar", "rar/v5/sharpcompress_Rar5.plain.rar",
                             "rar/v5/sharpcompress_Rar5.solid.rar", "rar/v2.9/libarchive_rar_unicode.rar",
                             "rar/v5/libarchive_rar5_encrypted.rar", "sq/unarcrs_license.sq",
                             "arc/unarcrs_license_crushed.pak", "arc/unarcrs_license_distilled.pak",
                             "lzh/lhasa_lharc113_lh1.lzh", "lzh/lhasa_larc333_lz5.lzh", "lzh/lhasa_lhmelt_16536_h0_lh7.lzh"}) {
      std::string name = fs::path(file).filename().string();
      samples.push_back({name, read_file(*fixtures / file), true, true});
    }
  }
  return samples;
}

TEST(MultiFormatReaderDamage, TruncatedArchivesEndWithAnError) {
  TempDir dir;
  for (const auto& sample : make_samples(dir)) {
    for (double fraction : {0.05, 0.25, 0.5, 0.75, 0.95}) {
      std::size_t keep = static_cast<std::size_t>(static_cast<double>(sample.bytes.size()) * fraction);
      SCOPED_TRACE(sample.name + " cut to " + std::to_string(keep));
      fs::path cut = dir / "cut" / sample.name;
      write_file(cut, sample.bytes.substr(0, keep));
      auto read = read_archive(cut.string());
      if (sample.detects_truncation) {
        EXPECT_TRUE(read.error);
      }
    }
    // Cut a little short of the end: trailers and end records are missing.
    fs::path cut = dir / "cut" / sample.name;
    write_file(cut, sample.bytes.substr(0, sample.bytes.size() - 1));
    (void)read_archive(cut.string());
  }
}

TEST(MultiFormatReaderDamage, FlippedBitsNeverCrash) {
  TempDir dir;
  for (const auto& sample : make_samples(dir)) {
    const std::size_t size = sample.bytes.size();
    const std::size_t positions = 48;
    for (std::size_t k = 0; k < positions; ++k) {
      std::size_t at = k * size / positions;
      std::string flipped = sample.bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << (k % 8)));
      SCOPED_TRACE(sample.name + " flipped at " + std::to_string(at));
      fs::path path = dir / "flip" / sample.name;
      write_file(path, flipped);
      auto read = read_archive(path.string());
      if (sample.checks_data && k == positions / 2) {
        EXPECT_TRUE(read.error);
      }
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing

namespace qlb::multiformat::testing {
namespace {

// The 7z header is read by our own code for the stored sizes: every byte of it
// flipped, plain (-mhc=off) and LZMA-compressed as 7-Zip writes it by default.
TEST(MultiFormatReaderDamage, SevenZipHeadersFlippedByteByByte) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  TempDir dir;
  write_file(dir / "src" / "a.txt", sample_text(3000, 21));
  write_file(dir / "src" / "b.bin", sample_noise(500, 22));
  write_file(dir / "src" / "empty", "");
  ASSERT_TRUE(run(dir.path(), "7zz a -mhc=off plain.7z src && 7zz a -ms=off packed.7z src"));
  for (const char* name : {"plain.7z", "packed.7z"}) {
    const std::string bytes = read_file(dir / name);
    const std::size_t tail = std::min<std::size_t>(bytes.size(), 400);
    for (std::size_t at = bytes.size() - tail; at < bytes.size(); ++at) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (0x01 << (at % 8)));
      write_file(dir / "flip.7z", flipped);
      (void)list_archive((dir / "flip.7z").string());
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
