// The decoders behind the ZIP reader's method dispatch: real archives, the same
// methods inside traditional and WinZip AES encryption, and damaged data, all read
// through qlb::zip::Archive as the engine reads them.
#include <gtest/gtest.h>

#include <random>

#include "quillbark/common/zip_crypto.hpp"
#include "quillbark/zip/zip.hpp"
#include "test_support.hpp"
#include "winzip_aes.hpp"

namespace qlb::codecs::tests {
namespace {

namespace fs = std::filesystem;

std::expected<zip::Archive, std::string> open_zip(const fs::path& p) {
  auto input = zip::open_file_input(p.string());
  if (!input) return std::unexpected(input.error().message());
  return zip::Archive::open(std::move(*input));
}

std::expected<Bytes, std::string> read_all(zip::Archive& archive, std::size_t index,
                                           std::optional<std::string_view> password = std::nullopt) {
  auto reader = archive.open_entry(index, password);
  if (!reader) return std::unexpected(reader.error());
  Bytes out;
  std::vector<std::byte> buf(8192);
  for (;;) {
    auto n = (*reader)->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    const auto* p = reinterpret_cast<const std::uint8_t*>(buf.data());
    out.insert(out.end(), p, p + *n);
  }
}

// ---- a one-entry archive written byte by byte, optionally under ZipCrypto or AES-256 ----

void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}


enum class Cipher { zip_crypto, aes256 };

// WinZip AE-2: salt, verifier, the encrypted data and its 10-byte authentication code; the
// real method moves into the 0x9901 extra field and the CRC-32 field stays 0.
Bytes aes256_payload(const Bytes& plain, std::string_view password) {
  Bytes salt(16);
  std::mt19937 rng(3);
  for (auto& b : salt) b = static_cast<std::uint8_t>(rng());
  std::array<std::byte, zip::detail::kAesVerifierSize> verifier{};
  auto session = zip::detail::WinzipAesSession::start(password, std::as_bytes(std::span(salt)), 3, verifier);
  EXPECT_TRUE(session) << session.error();
  Bytes body = plain;
  EXPECT_TRUE(session->encrypt(std::as_writable_bytes(std::span(body))));
  auto code = session->auth_code();
  EXPECT_TRUE(code);
  Bytes out = salt;
  for (std::byte b : verifier) out.push_back(static_cast<std::uint8_t>(b));
  out.insert(out.end(), body.begin(), body.end());
  for (std::byte b : *code) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

Bytes one_entry_zip(const RawEntry& e, std::optional<std::string_view> password, Cipher cipher = Cipher::zip_crypto) {
  Bytes data = e.data;
  std::uint16_t flags = e.flags;
  std::uint16_t method = e.method;
  std::uint32_t crc = e.crc32;
  Bytes extra;
  if (password && cipher == Cipher::aes256) {
    data = aes256_payload(e.data, *password);
    flags |= 1;
    method = 99;
    crc = 0;
    put16(extra, 0x9901);
    put16(extra, 7);
    put16(extra, 2);
    extra.push_back('A');
    extra.push_back('E');
    extra.push_back(3);
    put16(extra, e.method);
  } else if (password) {
    qlb::ZipCrypto z(*password);
    Bytes enc;
    std::mt19937 rng(1);
    for (int i = 0; i < 11; ++i) enc.push_back(z.encrypt(static_cast<std::uint8_t>(rng())));
    enc.push_back(z.encrypt(static_cast<std::uint8_t>(e.crc32 >> 24)));
    for (std::uint8_t b : data) enc.push_back(z.encrypt(b));
    data = std::move(enc);
    flags |= 1;
  }
  Bytes out;
  auto header = [&](bool central) {
    put32(out, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(out, 10);
    put16(out, 10);
    put16(out, flags);
    put16(out, method);
    put32(out, 0);  // time and date
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, static_cast<std::uint32_t>(e.uncompressed_size));
    put16(out, static_cast<unsigned>(e.name.size()));
    put16(out, static_cast<unsigned>(extra.size()));
    if (central) {
      put16(out, 0);
      put16(out, 0);
      put16(out, 0);
      put32(out, 0);
      put32(out, 0);  // local header at 0
    }
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), extra.begin(), extra.end());
  };
  header(false);
  out.insert(out.end(), data.begin(), data.end());
  std::size_t central_at = out.size();
  header(true);
  std::size_t central_size = out.size() - central_at;
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<std::uint32_t>(central_size));
  put32(out, static_cast<std::uint32_t>(central_at));
  put16(out, 0);
  return out;
}

// ---- the cases ----

struct LegacyFile {
  const char* file;
  std::size_t entries;
};
const LegacyFile kLegacy[] = {
    {"zip2_shrink.zip", 1},   {"zip2_reduce.zip", 1},   {"zip2_implode.zip", 1},
    {"sharpcompress_Zip.shrink.zip", 3},  {"sharpcompress_Zip.reduce1.zip", 3}, {"sharpcompress_Zip.reduce2.zip", 3},
    {"sharpcompress_Zip.reduce3.zip", 3}, {"sharpcompress_Zip.reduce4.zip", 3}, {"sharpcompress_Zip.implode.zip", 3},
};

fs::path legacy_dir() { return fixtures_dir() / "zip-legacy"; }

TEST(ZipReaderMethods, LegacyArchivesExtractWithTheirCrcs) {
  if (!fs::exists(legacy_dir())) GTEST_FAIL() << "the zip-legacy fixtures are absent from " << legacy_dir();
  for (const LegacyFile& f : kLegacy) {
    SCOPED_TRACE(f.file);
    auto zip = open_zip(legacy_dir() / f.file);
    ASSERT_TRUE(zip) << zip.error();
    ASSERT_EQ(zip->size(), f.entries);
    for (std::size_t i = 0; i < zip->size(); ++i) {
      auto rec = zip->entry(i);
      ASSERT_TRUE(rec) << rec.error();
      auto data = read_all(*zip, i);  // the reader checks size and CRC-32 itself
      ASSERT_TRUE(data) << rec->raw_name << ": " << data.error();
      EXPECT_EQ(data->size(), rec->uncompressed_size);
      EXPECT_EQ(crc32_of(*data), rec->crc32);
      // The originals as the fixtures' README gives them.
      static const std::uint32_t kKnown[] = {0x22957A6E, 0x9BD160FA, 0xCFB109C8, 0x088814E3};
      EXPECT_NE(std::find(std::begin(kKnown), std::end(kKnown), rec->crc32), std::end(kKnown)) << rec->raw_name;
    }
  }
}

TEST(ZipReaderMethods, LegacyMethodsInsideTraditionalAndAesEncryption) {
  if (!fs::exists(legacy_dir())) GTEST_FAIL() << "the zip-legacy fixtures are absent from " << legacy_dir();
  TempDir dir;
  for (const char* file : {"zip2_shrink.zip", "zip2_reduce.zip", "sharpcompress_Zip.implode.zip"}) {
    for (const RawEntry& e : read_zip_entries(legacy_dir() / file)) {
      if (e.method == 0) continue;
      for (Cipher cipher : {Cipher::zip_crypto, Cipher::aes256}) {
        SCOPED_TRACE(std::string(file) + " " + e.name + (cipher == Cipher::aes256 ? " AES-256" : " ZipCrypto"));
        write_file(dir.path() / "enc.zip", one_entry_zip(e, "sesame", cipher));
        auto zip = open_zip(dir.path() / "enc.zip");
        ASSERT_TRUE(zip) << zip.error();
        auto plain = read_all(*zip, 0, "sesame");
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_EQ(crc32_of(*plain), e.crc32);
        auto wrong = read_all(*zip, 0, "sesamE");
        EXPECT_FALSE(wrong);
      }
    }
  }
}

// Deflate64 and PPMd from 7-Zip, plain, under ZipCrypto and under WinZip AES-256.
TEST(ZipReaderMethods, SevenZipMethodsPlainAndEncrypted) {
  TempDir dir;
  Bytes original = far_match_data(3 * 1024 * 1024, 21);
  write_file(dir.path() / "far.txt", original);
  for (const char* method : {"Deflate64", "PPMd"}) {
    for (const char* switches : {"", "-mem=ZipCrypto -pq1w2e3", "-mem=AES256 -pq1w2e3"}) {
      SCOPED_TRACE(std::string(method) + " " + switches);
      fs::remove(dir.path() / "m.zip");
      ASSERT_EQ(run_command("cd '" + dir.path().string() + "' && 7zz a -bd -bso0 -tzip -mm=" + method + " " +
                            switches + " m.zip far.txt"),
                0);
      auto zip = open_zip(dir.path() / "m.zip");
      ASSERT_TRUE(zip) << zip.error();
      std::optional<std::string_view> pw;
      if (*switches) pw = "q1w2e3";
      auto data = read_all(*zip, 0, pw);
      ASSERT_TRUE(data) << data.error();
      EXPECT_TRUE(*data == original);
    }
  }
}

// Cut-off and bit-flipped entry data, read through the reader: every one ends in an error.
TEST(ZipReaderMethods, DamagedEntriesFail) {
  std::vector<RawEntry> entries;
  if (fs::exists(legacy_dir()))
    for (const char* file : {"sharpcompress_Zip.shrink.zip", "sharpcompress_Zip.reduce2.zip", "zip2_implode.zip"})
      for (RawEntry& e : read_zip_entries(legacy_dir() / file))
        if (e.method != 0) {
          entries.push_back(std::move(e));
          break;
        }
  TempDir dir;
  write_file(dir.path() / "d.txt", far_match_data(200000, 4));
  for (const char* method : {"Deflate64", "PPMd"}) {
    fs::remove(dir.path() / "d.zip");
    ASSERT_EQ(run_command("cd '" + dir.path().string() + "' && 7zz a -bd -bso0 -tzip -mm=" + method + " d.zip d.txt"),
              0);
    entries.push_back(read_zip_entries(dir.path() / "d.zip").at(0));
  }
  std::mt19937 rng(5);
  for (const RawEntry& e : entries) {
    SCOPED_TRACE(e.name + " method " + std::to_string(e.method));
    for (int round = 0; round < 12; ++round) {
      RawEntry bad = e;
      if (round < 4) {
        bad.data.resize(bad.data.size() * (round + 1) / 5);
      } else {
        std::size_t at = rng() % bad.data.size();
        bad.data[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      write_file(dir.path() / "bad.zip", one_entry_zip(bad, std::nullopt));
      auto zip = open_zip(dir.path() / "bad.zip");
      ASSERT_TRUE(zip) << zip.error();
      auto data = read_all(*zip, 0);
      EXPECT_FALSE(data) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace qlb::codecs::tests
