// The RAR reader on the sample archives of every RAR version: names, sizes,
// flags and CRCs, passwords, volume sets, solid archives and damaged copies.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>

#include "quillbark/multiformat/reader.hpp"
#include "rar/blake2sp.hpp"
#include "rar/rar_volumes.hpp"
#include "test_support.hpp"


namespace qlb::multiformat::testing {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct Want {
  std::string name;
  std::uint64_t size;
  EntryKind kind;
  bool encrypted;
  std::uint32_t crc;  // files only
};

constexpr auto F = EntryKind::File;
constexpr auto D = EntryKind::Folder;
constexpr auto L = EntryKind::Link;
const std::string kTest = "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt";  // тест.txt

std::vector<Want> original_set(bool encrypted, bool with_empty, bool text_first) {
  std::vector<Want> files = {{"exe/test.exe", 45056, F, encrypted, 0xCFB109C8},
                             {"jpg/test.jpg", 40372, F, encrypted, 0x088814E3}};
  Want text{kTest, 15498, F, encrypted, 0x9BD160FA};
  if (text_first) files.insert(files.begin(), text);
  else files.push_back(text);
  if (with_empty) files.push_back({"Empty", 0, D, false, 0});
  files.push_back({"exe", 0, D, false, 0});
  files.push_back({"jpg", 0, D, false, 0});
  return files;
}

std::vector<Want> four(const std::vector<bool>& encrypted) {
  const std::uint32_t crcs[] = {0xEE5A6E55, 0xA9FA1485, 0x949A3D35, 0x26BAE125};
  std::vector<Want> out;
  for (int i = 0; i < 4; ++i)
    out.push_back({std::string(1, static_cast<char>('a' + i)) + ".txt", 18, F, encrypted[static_cast<std::size_t>(i)],
                   crcs[i]});
  return out;
}

struct Case {
  const char* file;
  const char* password;
  std::vector<Want> entries;
  bool decodes;  // every file extracts
};

std::vector<Case> cases() {
  const std::vector<bool> all(4, true);
  const std::string kanji_dir = "\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88";  // 表だよ
  return {
      {"rar/v5/sharpcompress_Rar5.plain.rar", nullptr, original_set(false, true, false), true},
      {"rar/v5/sharpcompress_Rar5.solid.rar", nullptr, original_set(false, true, true), true},
      {"rar/v5/sharpcompress_Rar5.encrypted_filesOnly.rar", "test", original_set(true, true, false), true},
      {"rar/v5/sharpcompress_Rar5.encrypted_filesAndHeader.rar", "test", original_set(true, true, false), true},
      {"rar/v5/multi/Rar5.multi.part01.rar", nullptr, original_set(false, true, false), true},
      {"rar/v5/libarchive_rar5_encrypted_filenames.rar", "password", four(all), true},
      {"rar/v5/libarchive_rar5_solid_encrypted.rar", "password", four(all), true},
      {"rar/v5/libarchive_rar5_solid_encrypted_filenames.rar", "password", four(all), true},
      {"rar/v5/libarchive_rar5_unicode.rar", nullptr,
       {{"\xF0\x9F\x91\x8B\xF0\x9F\x8C\x8E.txt", 13, F, false, 0xEBE6C6E6},
        {"\xE2\x92\xBD\xE2\x93\x90\xE2\x93\xA1\xE2\x93\x93 \xE2\x93\x81\xE2\x93\x98\xE2\x93\x9D\xE2\x93\x9A.txt", 13, L, false, 0},
        {"\xF0\x9D\x92\xAE\xF0\x9D\x93\x8E\xF0\x9D\x93\x82\xF0\x9D\x92\xB7\xF0\x9D\x91\x9C\xF0\x9D\x93\x81\xF0\x9D\x92\xBE"
         "\xF0\x9D\x92\xB8 \xF0\x9D\x90\xBF\xF0\x9D\x92\xBE\xF0\x9D\x93\x83\xF0\x9D\x93\x80.txt", 0, L, false, 0}},
       true},
      {"rar/v5/multi-solid/libarchive_rar5_multiarchive_solid.vol01.rar", nullptr,
       {{"cebula.txt", 814, F, false, 0x7E5EC49E}, {"test.bin", 1200, F, false, 0x7CCA70CD},
        {"test1.bin", 4096, F, false, 0x7E13B2C6}, {"test2.bin", 4096, F, false, 0xF166AFCB},
        {"test3.bin", 4096, F, false, 0x9FB123D9}, {"test4.bin", 4096, F, false, 0x10C43ED4},
        {"test5.bin", 4096, F, false, 0xB9D155F2}, {"test6.bin", 4096, F, false, 0x36A448FF},
        {"elf-Linux-ARMv7-ls", 90808, F, false, 0x886F91EB}},
       true},
      {"rar/v2.9/sharpcompress_Rar.plain.rar", nullptr, original_set(false, true, true), true},
      {"rar/v2.9/sharpcompress_Rar4.plain.rar", nullptr, original_set(false, false, false), true},
      {"rar/v2.9/sharpcompress_Rar.solid.rar", nullptr, original_set(false, true, true), true},
      {"rar/v2.9/sharpcompress_Rar.encrypted_filesOnly.rar", "test", original_set(true, true, false), true},
      {"rar/v2.9/sharpcompress_Rar.encrypted_filesAndHeader.rar", "test", original_set(true, true, false), true},
      {"rar/v2.9/libarchive_rar4_encrypted_filenames.rar", "password", four(all), true},
      {"rar/v2.9/libarchive_rar4_solid_encrypted.rar", "password", four(all), true},
      {"rar/v2.9/libarchive_rar4_solid_encrypted_filenames.rar", "password", four(all), true},
      {"rar/v2.9/libarchive_rar_unicode.rar", nullptr,
       {{kanji_dir + "/\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80/\xE6\x96\xB0"
         "\xE8\xA6\x8F\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 \xE3\x83\x89\xE3\x82\xAD\xE3\x83\xA5\xE3\x83\xA1"
         "\xE3\x83\xB3\xE3\x83\x88.txt", 0, F, false, 0},
        {kanji_dir + "/\xE6\xBC\xA2\xE5\xAD\x97\xE9\x95\xB7\xE3\x81\x84\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB"
         "\xE5\x90\x8D" "long-filename-in-\xE6\xBC\xA2\xE5\xAD\x97.txt", 5, F, false, 0x426F9DDC},
        {kanji_dir + "/\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80", 0, D, false, 0},
        {kanji_dir, 0, D, false, 0},
        {kanji_dir + "/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB", 54, L, false, 0},  // the link's target
        {"abcdefghijklmnopqrs\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt", 16, F, false, 0x15B6D005}},
       true},
      {"rar/v1.5/sharpcompress_Rar15.plain.rar", nullptr,
       {{"EXE", 0, D, false, 0}, {"EXE/TEST.EXE", 45056, F, false, 0xCFB109C8}, {"JPG", 0, D, false, 0},
        {"JPG/TEST.JPG", 40372, F, false, 0x088814E3}, {"TECT.TXT", 15498, F, false, 0x9BD160FA}},
       true},
      {"rar/v2.0/sharpcompress_Rar2.plain.rar", nullptr,
       {{"exe", 0, D, false, 0}, {"jpg", 0, D, false, 0}, {"exe/test.exe", 45056, F, false, 0xCFB109C8},
        {"jpg/test.jpg", 40372, F, false, 0x088814E3}, {kTest, 15498, F, false, 0x9BD160FA}},
       true},
      {"rar/v2.0/multi/Rar2.multi.rar", nullptr,
       {{"exe", 0, D, false, 0}, {"jpg", 0, D, false, 0}, {"exe/test.exe", 45056, F, false, 0xCFB109C8},
        {"jpg/test.jpg", 40372, F, false, 0x088814E3}, {kTest, 15498, F, false, 0x9BD160FA}},
       true},
  };
}

TEST(RarReader, EveryFixtureListsAndExtractsWithItsCrcs) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.file);
    QLB_FIXTURE(file, c.file);
    ReaderOptions options;
    if (c.password) options.password = c.password;
    const std::string path = file.string();
    auto listing = list_archive(path, options);
    ASSERT_FALSE(listing.error) << listing.error_stage << ": " << *listing.error;
    ASSERT_EQ(listing.entries.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const Want& w = c.entries[i];
      const EntryHeader& h = listing.entries[i].header;
      EXPECT_EQ(h.name, w.name) << i;
      EXPECT_EQ(h.size, w.size) << w.name;
      EXPECT_EQ(h.kind, w.kind) << w.name;
      EXPECT_EQ(h.encrypted, w.encrypted) << w.name;
    }
    if (!c.decodes) continue;
    auto read = read_archive(path, options);
    ASSERT_FALSE(read.error) << read.error_stage << ": " << *read.error;
    for (std::size_t i = 0; i < c.entries.size(); ++i)
      if (c.entries[i].kind == F) {
        ASSERT_TRUE(read.entries[i].data) << c.entries[i].name;
        EXPECT_EQ(crc32_of(*read.entries[i].data), c.entries[i].crc) << c.entries[i].name;
      }
  }
}

TEST(RarReader, StoredSizesAndEncryptedEntriesOfMixedArchives) {
  QLB_FIXTURE(v5, "rar/v5/libarchive_rar5_encrypted.rar");
  QLB_FIXTURE(v4, "rar/v2.9/libarchive_rar4_encrypted.rar");
  // a.txt and c.txt are plain, b.txt takes "password" and d.txt "password2".
  auto listing = list_archive(v5.string());
  ASSERT_FALSE(listing.error) << *listing.error;
  const std::uint64_t packed[] = {18, 48, 18, 32};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(listing.entries[i].header.compressed, packed[i]);
  struct PasswordCase { const char* password; std::size_t good; const char* text; };
  for (const PasswordCase& p : {PasswordCase{nullptr, 1, "'b.txt' is encrypted: a password is needed"},
                                PasswordCase{"wrong", 1, "The password for 'b.txt' is incorrect"},
                                PasswordCase{"password", 3, "The password for 'd.txt' is incorrect"}}) {
    ReaderOptions options;
    if (p.password) options.password = p.password;
    auto read = read_archive(v5.string(), options);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error_stage, "extract");
    EXPECT_EQ(*read.error, p.text);
    ASSERT_EQ(read.entries.size(), p.good + 1);
    EXPECT_EQ(*read.entries[0].data, "This is from a.txt");
  }
  ReaderOptions second;
  second.password = "password2";
  auto d = read_archive(v5.string(), second);
  ASSERT_TRUE(d.error);
  EXPECT_EQ(*d.error, "The password for 'b.txt' is incorrect");

  auto rar4 = list_archive(v4.string());
  ASSERT_FALSE(rar4.error) << *rar4.error;
  ASSERT_EQ(rar4.entries.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rar4.entries[i].header.encrypted, i % 2 == 1);
  auto missing = read_archive(v4.string());
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(*missing.error, "'b.txt' is encrypted: a password is needed");
  // RAR 3 keeps no check value: the wrong key shows as damaged data or a failed
  // CRC, and the text still speaks of the password.
  ReaderOptions first;
  first.password = "password";
  auto rar3 = read_archive(v4.string(), first);
  ASSERT_TRUE(rar3.error);
  EXPECT_EQ(rar3.entries.size(), 4u);
  EXPECT_EQ(*rar3.entries[1].data, "This is from b.txt");
  EXPECT_TRUE(rar3.error->starts_with("The password for 'd.txt' is incorrect (or the data is damaged: ")) << *rar3.error;
}

TEST(RarReader, EncryptedHeadersNeedTheRightPasswordToOpen) {
  for (const char* file : {"rar/v2.9/libarchive_rar4_encrypted_filenames.rar", "rar/v2.9/sharpcompress_Rar.encrypted_filesAndHeader.rar",
                           "rar/v5/libarchive_rar5_encrypted_filenames.rar", "rar/v5/sharpcompress_Rar5.encrypted_filesAndHeader.rar",
                           "rar/v5/libarchive_rar5_solid_encrypted_filenames.rar"}) {
    SCOPED_TRACE(file);
    QLB_FIXTURE(path, file);
    for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>(""),
                                                       std::optional<std::string>("wrong")}) {
      ReaderOptions options;
      options.password = password;
      auto opened = open_multi_format(path.string(), options);
      ASSERT_FALSE(opened);
      EXPECT_NE(lower(opened.error()).find("password"), std::string::npos) << opened.error();
      EXPECT_EQ(opened.error(), password && !password->empty()
                                    ? "The password is incorrect: the RAR archive's file list does not decrypt"
                                    : "The RAR archive's file list is encrypted: a password is needed to open it");
    }
  }
}

TEST(RarReader, SolidArchivesDecodeOnlyWhatALaterEntryNeeds) {
  QLB_FIXTURE(path, "rar/v5/multi-solid/libarchive_rar5_multiarchive_solid.vol01.rar");
  // Passing over every entry decodes nothing, so even a wrong password lists.
  QLB_FIXTURE(encrypted, "rar/v5/libarchive_rar5_solid_encrypted.rar");
  ReaderOptions wrong;
  wrong.password = "wrong";
  EXPECT_FALSE(list_archive(encrypted.string(), wrong).error);
  // A subset: the last entry alone, then the third and the last.
  for (const std::vector<std::size_t>& wanted : {std::vector<std::size_t>{8}, std::vector<std::size_t>{2, 8}}) {
    auto reader = open_multi_format(path.string(), {});
    ASSERT_TRUE(reader) << reader.error();
    struct Collect final : EntryWriter {
      std::string bytes;
      std::expected<void, std::string> write(std::span<const char> b) override {
        bytes.append(b.data(), b.size());
        return {};
      }
    };
    for (std::size_t i = 0;; ++i) {
      auto next = (*reader)->next_entry();
      ASSERT_TRUE(next) << next.error();
      if (!*next) break;
      if (std::find(wanted.begin(), wanted.end(), i) == wanted.end()) {
        ASSERT_TRUE((*reader)->skip_entry());
        continue;
      }
      Collect out;
      auto n = (*reader)->extract_entry(out);
      ASSERT_TRUE(n) << n.error();
      EXPECT_EQ(crc32_of(out.bytes), i == 8 ? 0x886F91EBu : 0x7E13B2C6u);
    }
  }
}

TEST(RarReader, VolumeSetsNeedEveryVolumeAndTheirFirst) {
  QLB_FIXTURE(v5dir, "rar/v5/multi");
  QLB_FIXTURE(v4dir, "rar/v2.0/multi");
  TempDir dir;
  // RAR 5 with part numbers: without part03 the set breaks off and says where.
  for (int i = 1; i <= 6; ++i)
    if (i != 3) fs::copy_file(v5dir / ("Rar5.multi.part0" + std::to_string(i) + ".rar"), dir / ("Rar5.multi.part0" + std::to_string(i) + ".rar"));
  auto broken = read_archive((dir / "Rar5.multi.part01.rar").string());
  ASSERT_TRUE(broken.error);
  EXPECT_NE(broken.error->find("The volume 'Rar5.multi.part03.rar' is missing"), std::string::npos) << *broken.error;
  for (const auto& e : broken.entries) {
    if (e.data) {
      EXPECT_EQ(e.data->size(), e.header.size) << e.header.name;  // nothing short passes for complete
    }
  }
  // A later volume alone, in both naming schemes.
  fs::copy_file(v4dir / "Rar2.multi.r00", dir / "renamed.rar");
  for (const fs::path& later : {v5dir / "Rar5.multi.part02.rar", dir / "renamed.rar"}) {
    auto opened = open_multi_format(later.string(), {});
    ASSERT_FALSE(opened) << later;
    EXPECT_EQ(opened.error(), "'" + later.filename().string() + "' is a later volume of a RAR set, not its first: open the first volume");
  }
  // Old-style names: name.rar, name.r00, ..., found from the first.
  auto old = list_archive((v4dir / "Rar2.multi.rar").string());
  ASSERT_FALSE(old.error) << *old.error;
  EXPECT_EQ(old.entries.size(), 5u);
  fs::copy_file(v4dir / "Rar2.multi.rar", dir / "Rar2.multi.rar");
  fs::copy_file(v4dir / "Rar2.multi.r00", dir / "Rar2.multi.r00");
  auto short_set = list_archive((dir / "Rar2.multi.rar").string());
  ASSERT_TRUE(short_set.error);
  EXPECT_NE(short_set.error->find("The volume 'Rar2.multi.r01' is missing"), std::string::npos) << *short_set.error;
}

TEST(RarReader, DamagedArchivesEndWithClearTexts) {
  struct Sample { const char* file; const char* password; };
  for (const Sample& s : {Sample{"rar/v5/sharpcompress_Rar5.plain.rar", nullptr}, Sample{"rar/v5/sharpcompress_Rar5.solid.rar", nullptr},
                          Sample{"rar/v5/libarchive_rar5_solid_encrypted_filenames.rar", "password"},
                          Sample{"rar/v5/sharpcompress_Rar5.encrypted_filesOnly.rar", "test"},
                          Sample{"rar/v2.9/libarchive_rar4_encrypted_filenames.rar", "password"},
                          Sample{"rar/v2.9/sharpcompress_Rar.encrypted_filesOnly.rar", "test"},
                          Sample{"rar/v2.0/sharpcompress_Rar2.plain.rar", nullptr},
                          Sample{"rar/v1.5/sharpcompress_Rar15.plain.rar", nullptr}}) {
    QLB_FIXTURE(path, s.file);
    const std::string bytes = read_file(path);
    TempDir dir;
    ReaderOptions options;
    if (s.password) options.password = s.password;
    const fs::path copy = dir / "damaged.rar";
    // Each open of an encrypted sample derives keys (a tenth of a second), so those get fewer rounds.
    const std::size_t cuts = s.password ? 6 : 16, flips = s.password ? 8 : 32;
    for (std::size_t k = 0; k < cuts; ++k) {
      std::string cut = bytes.substr(0, bytes.size() * k / cuts);
      write_file(copy, cut);
      auto read = read_archive(copy.string(), options);
      EXPECT_TRUE(read.error) << s.file << " cut to " << cut.size();
      if (read.error) {
        EXPECT_FALSE(read.error->empty());
      }
    }
    for (std::size_t k = 0; k < flips; ++k) {
      std::string flipped = bytes;
      std::size_t at = k < flips / 2 ? k * 7 % std::min<std::size_t>(bytes.size(), 300) : k * bytes.size() / flips;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << (k % 8)));
      write_file(copy, flipped);
      (void)read_archive(copy.string(), options);  // any result but a crash or a sanitizer report
    }
  }
}

TEST(RarReader, LaterVolumeNamesFollowTheSchemeOfTheArchive) {
  using rar::next_volume_name;
  using rar::VolumeNaming;
  struct Case { const char* path; VolumeNaming naming; std::optional<std::string> next; };
  const Case cases[] = {
      {"/d/set.part1.rar", VolumeNaming::PartNumbers, "/d/set.part2.rar"},
      {"/d/set.part09.rar", VolumeNaming::PartNumbers, "/d/set.part10.rar"},
      {"/d/set.part99.rar", VolumeNaming::PartNumbers, "/d/set.part100.rar"},
      {"/d/v2.0/set.part001.RAR", VolumeNaming::PartNumbers, "/d/v2.0/set.part002.RAR"},
      {"/d/set.rar", VolumeNaming::Extensions, "/d/set.r00"},
      {"/d/SET.RAR", VolumeNaming::Extensions, "/d/SET.R00"},
      {"/d/set.r00", VolumeNaming::Extensions, "/d/set.r01"},
      {"/d/set.r09", VolumeNaming::Extensions, "/d/set.r10"},
      {"/d/set.r99", VolumeNaming::Extensions, "/d/set.s00"},
      {"/d/set.rar", VolumeNaming::PartNumbers, std::nullopt},  // a renamed first volume: no number to count on
      {"/d/9/set", VolumeNaming::Extensions, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(next_volume_name(c.path, c.naming), c.next) << c.path;
}

TEST(RarReader, SelfExtractingStubsArePassedOver) {
  const std::string stub = "MZ" + std::string(70000, '\x90');  // a program before the archive, Rar!-free
  for (const char* file : {"rar/v5/sharpcompress_Rar5.plain.rar", "rar/v2.9/sharpcompress_Rar.plain.rar"}) {
    QLB_FIXTURE(path, file);
    TempDir dir;
    write_file(dir / "sfx.rar", stub + read_file(path));
    auto read = read_archive((dir / "sfx.rar").string());
    ASSERT_FALSE(read.error) << file << ": " << *read.error;
    ASSERT_EQ(read.entries.size(), 6u);
    for (const auto& e : read.entries) {
      if (e.header.name == "jpg/test.jpg") {
        EXPECT_EQ(crc32_of(*e.data), 0x088814E3u);
      }
    }
  }
  TempDir dir;
  write_file(dir / "plain.rar", "no archive here");
  auto opened = open_multi_format((dir / "plain.rar").string(), {});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "The file is not a RAR archive");
}

TEST(RarReader, DictionariesPastTheMemoryLimitAreRefused) {
  QLB_FIXTURE(v5, "rar/v5/sharpcompress_Rar5.plain.rar");
  QLB_FIXTURE(v4, "rar/v2.9/sharpcompress_Rar.plain.rar");
  for (const fs::path& path : {v5, v4}) {
    ReaderOptions tight;
    tight.memory_limit = 1u << 20;
    auto read = read_archive(path.string(), tight);
    ASSERT_TRUE(read.error) << path;
    EXPECT_EQ(read.error_stage, "extract");
    EXPECT_NE(read.error->find("memory limit"), std::string::npos) << *read.error;
  }
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    const char* digits = "0123456789abcdef";
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(RarReader, Blake2spMeetsTheStandardsVectors) {
  // The plain BLAKE2s core against OpenSSL's, for lengths around block edges, fed in uneven pieces.
  std::vector<std::uint8_t> data(1200);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (std::size_t n : {0u, 1u, 3u, 63u, 64u, 65u, 128u, 1000u, 1200u}) {
    rar::Blake2s ours(rar::Blake2s::Params{});
    for (std::size_t at = 0; at < n; at += 50) ours.update(std::span(data).subspan(at, std::min<std::size_t>(50, n - at)));
    unsigned char theirs[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), n, theirs, &len, EVP_blake2s256(), nullptr);
    EXPECT_EQ(hex(ours.final()), hex({theirs, len})) << n;
  }
  // BLAKE2sp keyed known answers (key 00..1f, input 00..n-1), from the reference test vectors.
  struct Kat { std::size_t length; const char* digest; };
  const Kat kats[] = {
      {0, "715cb13895aeb678f6124160bff21465b30f4f6874193fc851b4621043f09cc6"},
      {1, "40578ffa52bf51ae1866f4284d3a157fc1bcd36ac13cbdcb0377e4d0cd0b6603"},
      {3, "8dbcc0589a3d17296a7a58e2f1eff0e2aa4210b58d1f88b86d7ba5f29dd3b583"},
      {64, "1d3701a5661bd31ab20562bd07b74dd19ac8f3524b73ce7bc996b788afd2f317"},
      {65, "874e1938033d7d383597a2a65f58b554e41106f6d1d50e9ba0eb685f6b6da071"},
      {128, "0c6ce32a3ea05612c5f8090f6a7e87f5ab30e41b707dcbe54155620ad770a340"},
      {193, "e09a4fa5c28bdcd7c839840e0a383e4f7a102d0b1bc849c949627c4100c17dd3"},
      {255, "0c8a36597d7461c63a94732821c941856c668376606c86a52de0ee4104c615db"},
  };
  std::array<std::uint8_t, 32> key{};
  std::vector<std::uint8_t> input(255);
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i);
  for (const Kat& k : kats) {
    rar::Blake2sp whole(key);
    whole.update(std::span(input).first(k.length));
    EXPECT_EQ(hex(whole.final()), k.digest) << k.length;
    rar::Blake2sp bytewise(key);
    for (std::size_t i = 0; i < k.length; ++i) bytewise.update(std::span(input).subspan(i, 1));
    EXPECT_EQ(hex(bytewise.final()), k.digest) << k.length;
  }
}

// A RAR 5 archive written byte by byte: one stored file with a CRC-32 and a BLAKE2sp hash record.
std::string rar5_stored(const std::string& name, const std::string& data, std::array<std::uint8_t, 32> digest) {
  auto vint = [](std::uint64_t v) {
    std::string out;
    do {
      out += static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
      v >>= 7;
    } while (v);
    return out;
  };
  auto le32 = [](std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  auto header = [&](unsigned type, unsigned flags, const std::string& fields, const std::string& extra, std::uint64_t data_size) {
    std::string body = vint(type) + vint(flags);
    if (flags & 0x01) body += vint(extra.size());
    if (flags & 0x02) body += vint(data_size);
    body += fields + extra;
    std::string sized = vint(body.size()) + body;
    return le32(crc32_of(sized)) + sized;
  };
  std::string fields = vint(0x04) + vint(data.size()) + vint(0x20) + le32(crc32_of(data)) + vint(0) + vint(0) +
                       vint(name.size()) + name;
  std::string record = vint(2) + vint(0) + std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
  return std::string("Rar!\x1A\x07\x01\x00", 8) + header(1, 0, vint(0), "", 0) +
         header(2, 0x03, fields, vint(record.size()) + record, data.size()) + data + header(5, 0, vint(0), "", 0);
}

TEST(RarReader, StoredRar5FilesAreCheckedAgainstTheirBlake2spHash) {
  const std::string data = sample_text(5000, 31);
  rar::Blake2sp hash;
  hash.update({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  const std::array<std::uint8_t, 32> digest = hash.final();
  TempDir dir;
  write_file(dir / "good.rar", rar5_stored("notes.txt", data, digest));
  auto good = read_archive((dir / "good.rar").string());
  ASSERT_FALSE(good.error) << *good.error;
  ASSERT_EQ(good.entries.size(), 1u);
  EXPECT_EQ(good.entries[0].header.compressed, data.size());
  EXPECT_TRUE(*good.entries[0].data == data);
  std::array<std::uint8_t, 32> wrong = digest;
  wrong[5] ^= 1;
  write_file(dir / "bad.rar", rar5_stored("notes.txt", data, wrong));
  auto bad = read_archive((dir / "bad.rar").string());
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(*bad.error, "'notes.txt' is damaged: its BLAKE2sp hash does not match");
}

// A RAR 4 archive written byte by byte: stored files with the given name bytes, header flags and Unix mode.
struct Rar4File { std::string name; unsigned flags; std::uint32_t mode; std::string data; };
std::string rar4_stored(const std::vector<Rar4File>& files) {
  auto le = [](std::uint64_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  auto block = [&](unsigned type, unsigned flags, const std::string& fields) {
    std::string rest = le(type, 1) + le(flags, 2) + le(7 + fields.size(), 2) + fields;
    return le(crc32_of(rest) & 0xFFFF, 2) + rest;
  };
  std::string out = std::string("Rar!\x1A\x07\x00", 7) + block(0x73, 0, std::string(6, '\0'));
  for (const Rar4File& f : files) {
    std::string fields = le(f.data.size(), 4) + le(f.data.size(), 4) + le(3, 1) + le(crc32_of(f.data), 4) +
                         le(0x5A210000, 4) + le(29, 1) + le(0x30, 1) + le(f.name.size(), 2) + le(f.mode, 4) + f.name;
    out += block(0x74, 0x8000 | f.flags, fields) + f.data;
  }
  return out + block(0x7B, 0x4000, "");
}

TEST(RarReader, Rar4NamesInBothUnicodeFormsAndUnixModes) {
  const std::string korean = "\xED\x95\x9C\xEA\xB8\x80.txt";  // 한글.txt
  TempDir dir;
  write_file(dir / "names.rar",
             rar4_stored({{korean, 0x200, 0100644, "utf-8 name, no legacy part"},
                          {"dir\\plain.txt", 0, 0, "a mode without type bits is a file"},
                          {"link", 0, 0120777, "target"},
                          {"fifo", 0, 0010644, ""}}));
  auto read = read_archive((dir / "names.rar").string());
  ASSERT_FALSE(read.error) << *read.error;
  ASSERT_EQ(read.entries.size(), 4u);
  EXPECT_EQ(read.entries[0].header.name, korean);
  EXPECT_EQ(*read.entries[0].data, "utf-8 name, no legacy part");
  EXPECT_EQ(read.entries[1].header.name, "dir/plain.txt");
  EXPECT_EQ(read.entries[1].header.kind, EntryKind::File);
  EXPECT_EQ(read.entries[2].header.kind, EntryKind::Link);
  EXPECT_EQ(read.entries[3].header.kind, EntryKind::Device);
  // A block whose CRC-16 does not match is damage, named as such.
  std::string bytes = read_file(dir / "names.rar");
  bytes[7] = static_cast<char>(bytes[7] ^ 0x55);
  write_file(dir / "bad.rar", bytes);
  auto bad = open_multi_format((dir / "bad.rar").string(), {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "A RAR block header is damaged (its CRC does not match)");
}

}  // namespace
}  // namespace qlb::multiformat::testing
