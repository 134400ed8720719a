// Cut-off and bit-flipped streams of every method: a cut stream must fail, a flipped
// one must fail or at least stay within the declared size (the reader's CRC-32 check
// catches the rest), and neither may trip the sanitizers.
#include <gtest/gtest.h>

#include <random>

#include "quillbark/codecs/deflate64.hpp"
#include "quillbark/codecs/implode.hpp"
#include "quillbark/codecs/ppmd.hpp"
#include "quillbark/codecs/reduce.hpp"
#include "quillbark/codecs/shrink.hpp"
#include "test_support.hpp"

namespace qlb::codecs::tests {

std::unique_ptr<StreamDecoder> legacy_decoder(const RawEntry& e);

namespace {

struct Stream {
  std::string label;
  RawEntry entry;
};

std::vector<Stream> streams() {
  std::vector<Stream> out;
  auto legacy = fixtures_dir() / "zip-legacy";
  auto pick = [&](const char* file, std::uint16_t method) {
    auto path = legacy / file;
    if (!std::filesystem::exists(path)) return;
    for (auto& e : read_zip_entries(path))
      if (e.method == method) {
        out.push_back({std::string(file) + " method " + std::to_string(method), e});
        return;
      }
  };
  pick("sharpcompress_Zip.shrink.zip", 1);
  pick("sharpcompress_Zip.reduce1.zip", 2);
  pick("sharpcompress_Zip.reduce2.zip", 3);
  pick("sharpcompress_Zip.reduce3.zip", 4);
  pick("sharpcompress_Zip.reduce4.zip", 5);
  pick("sharpcompress_Zip.implode.zip", 6);
  pick("zip2_implode.zip", 6);
  return out;
}

std::unique_ptr<StreamDecoder> decoder_for(const RawEntry& e) {
  if (e.method == 9) return make_deflate64_decoder(e.uncompressed_size);
  if (e.method == 98) return make_ppmd_decoder(e.uncompressed_size);
  return legacy_decoder(e);
}

void check_damage(const RawEntry& entry) {
  const std::size_t n = entry.data.size();
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, n / 3, n / 2, n - 1}) {
    SCOPED_TRACE(::testing::Message() << "cut at " << cut);
    auto decoder = decoder_for(entry);
    auto out = decode_in_pieces(*decoder, std::span(entry.data).first(cut), 4096, 4096, entry.uncompressed_size);
    // A range coder's last bytes only flush its state; without them nothing is lost.
    bool flush_only = entry.method == 98 && cut + 4 >= n;
    if (out && flush_only) {
      auto whole = decode_in_pieces(*decoder_for(entry), entry.data, 4096, 4096, entry.uncompressed_size);
      ASSERT_TRUE(whole) << whole.error();
      EXPECT_TRUE(*out == *whole);
    } else {
      EXPECT_FALSE(out) << "a cut stream decoded";
    }
  }
  std::mt19937 rng(static_cast<std::uint32_t>(n));
  for (int round = 0; round < 24; ++round) {
    Bytes flipped = entry.data;
    std::size_t at = rng() % n;
    flipped[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    SCOPED_TRACE(::testing::Message() << "flip at " << at);
    auto decoder = decoder_for(entry);
    auto out = decode_in_pieces(*decoder, flipped, 1000, 1000, entry.uncompressed_size);
    // decode_in_pieces itself fails on any write past the declared size or a stall.
    if (out) {
      EXPECT_LE(out->size(), entry.uncompressed_size);
    } else {
      EXPECT_EQ(out.error().find("decoder "), std::string::npos) << out.error();
    }
  }
}

TEST(DamagedStreams, LegacyMethodsFailCleanly) {
  auto all = streams();
  if (all.empty()) GTEST_FAIL() << "the zip-legacy fixtures are absent from " << fixtures_dir();
  for (const auto& s : all) {
    SCOPED_TRACE(s.label);
    check_damage(s.entry);
  }
}

TEST(DamagedStreams, SevenZipMethodsFailCleanly) {
  TempDir dir;
  write_file(dir.path() / "d.txt", far_match_data(300000, 5));
  for (const char* method : {"Deflate64", "PPMd"}) {
    SCOPED_TRACE(method);
    std::filesystem::remove(dir.path() / "d.zip");
    ASSERT_EQ(run_command("cd '" + dir.path().string() + "' && 7zz a -bd -bso0 -tzip -mm=" + method + " d.zip d.txt"),
              0);
    check_damage(read_zip_entries(dir.path() / "d.zip").at(0));
  }
}

}  // namespace
}  // namespace qlb::codecs::tests
