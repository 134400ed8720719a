// The multi-format branches of listing and extraction: archives made by 7zz and
// tar, the selection as a set, skipped kinds and names, totals, and the texts the
// page reads (the password sentence included).
#include <cstring>

#include "test_support.hpp"

using namespace qlb::test;
using qlb::engine::list_archive;

namespace {

void make_tree(const fs::path& root) {
  write_file(root / "a.txt", sample_data(120000, 1));
  write_file(root / "b.txt", "bee\n");
  write_file(root / "sub" / "c.bin", sample_data(3000, 2));
  write_file(root / "\xED\x8F\xB4\xEB\x8D\x94" / "\xED\x95\x9C.txt", sample_data(777, 3));  // 폴더/한.txt
}

}  // namespace

TEST(MultiFormat, ListsAndExtractsLikeTheRealTools) {
  QLB_REQUIRE_TOOL("7zz");
  QLB_REQUIRE_TOOL("bsdtar");
  TempDir t;
  make_tree(t / "src");
  ASSERT_EQ(run_shell("cd " + shell_quote(t.path()) + " && 7zz a -ms=on solid.7z src >/dev/null && bsdtar -czf PHOTOS.TAR.GZ src"), 0);
  ASSERT_EQ(run_shell("cd " + shell_quote(t.path()) + " && 7zz x -oref7z solid.7z >/dev/null && mkdir reftgz && bsdtar -xf PHOTOS.TAR.GZ -C reftgz"), 0);

  struct Case { const char* archive; const char* reference; const char* label; };
  for (const Case& c : {Case{"solid.7z", "ref7z", "7Z"}, Case{"PHOTOS.TAR.GZ", "reftgz", "TGZ"}}) {
    SCOPED_TRACE(c.archive);
    auto listing = list_archive((t / c.archive).string(), std::nullopt);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->format, c.label);
    EXPECT_EQ(listing->name, c.archive);
    EXPECT_FALSE(listing->encrypted);
    std::uint64_t sum = 0, files = 0;
    for (std::size_t i = 0; i < listing->entries.size(); ++i) {
      const auto& e = listing->entries[i];
      EXPECT_EQ(e.index, i);
      if (!e.isDir) sum += e.size, ++files;
    }
    EXPECT_EQ(files, 4u);
    EXPECT_EQ(sum, 120000u + 4 + 3000 + 777);
    EXPECT_EQ(listing->totalSize, sum);

    fs::path out = t / (std::string("out_") + c.archive);
    auto x = extract(t / c.archive, out);
    ASSERT_TRUE(x.result) << error_of(x);
    EXPECT_EQ(x.result->extracted, 4u);
    EXPECT_EQ(x.result->skipped, 0u);
    EXPECT_EQ(x.result->bytes, sum);
    EXPECT_EQ(tree_files(out), tree_files(t / c.reference));
    ASSERT_FALSE(x.events.empty());
    EXPECT_EQ(x.events.front().bytesTotal, sum);
    EXPECT_EQ(x.events.back().current, x.events.back().total);
    EXPECT_EQ(x.events.back().total, listing->entries.size());
  }
}

TEST(MultiFormat, RepeatedSelectionIsHandledOnceAndExistingTargetsAreKept) {
  QLB_REQUIRE_TOOL("7zz");
  TempDir t;
  write_file(t / "1.txt", "first\n");
  write_file(t / "2.txt", "second entry\n");
  write_file(t / "3.txt", "third\n");
  ASSERT_EQ(run_shell("cd " + shell_quote(t.path()) + " && 7zz a -ms=off three.7z 1.txt 2.txt 3.txt >/dev/null"), 0);

  auto x = extract(t / "three.7z", t / "o1", {1, 1});
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 1u);
  EXPECT_EQ(x.result->bytes, 13u);
  ASSERT_EQ(x.events.size(), 1u);
  EXPECT_EQ(x.events[0].current, 1u);
  EXPECT_EQ(x.events[0].total, 2u);
  EXPECT_EQ(x.events[0].name, "2.txt");
  EXPECT_EQ(x.events[0].bytesTotal, 26u);  // one term per position in the list
  EXPECT_EQ(tree_files(t / "o1"), (std::vector<std::pair<std::string, std::string>>{{"2.txt", "second entry\n"}}));

  // Positions past the end drop out; an empty selection still makes the folder.
  auto past = extract(t / "three.7z", t / "o2", {7});
  ASSERT_TRUE(past.result) << error_of(past);
  EXPECT_EQ(past.result->extracted + past.result->skipped + past.result->bytes, 0u);
  EXPECT_TRUE(fs::is_directory(t / "o2"));
  EXPECT_TRUE(past.events.empty());

  write_file(t / "o3" / "1.txt", "kept");
  auto keep = extract(t / "three.7z", t / "o3", {}, false);
  ASSERT_TRUE(keep.result) << error_of(keep);
  EXPECT_EQ(keep.result->extracted, 2u);
  EXPECT_EQ(keep.result->skipped, 1u);
  EXPECT_EQ(read_file(t / "o3" / "1.txt"), "kept");
  auto replace = extract(t / "three.7z", t / "o3", {0}, true);
  ASSERT_TRUE(replace.result) << error_of(replace);
  EXPECT_EQ(read_file(t / "o3" / "1.txt"), "first\n");
}

// Some files of one solid 7z block, chosen out of order: each comes out whole, the
// block decoded front to back once with the files before each dropped.
TEST(MultiFormat, SelectedFilesOfASolidSevenZipBlock) {
  QLB_REQUIRE_TOOL("7zz");
  TempDir t;
  for (int i = 0; i < 6; ++i) write_file(t / "s" / (std::to_string(i) + ".txt"), sample_data(50000 + 1000 * i, 10 + i));
  ASSERT_EQ(run_shell("cd " + shell_quote(t.path() / "s") + " && 7zz a -ms=on ../solid.7z 0.txt 1.txt 2.txt 3.txt 4.txt 5.txt >/dev/null"), 0);
  auto listing = list_archive((t / "solid.7z").string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->entries.size(), 6u);
  EXPECT_GT(listing->entries[0].compressed, 0u);  // the block's packed size on its first file
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(listing->entries[i].compressed, 0u);
  auto x = extract(t / "solid.7z", t / "o", {4, 1, 5});
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 3u);
  EXPECT_EQ(tree_files(t / "o"), (std::vector<std::pair<std::string, std::string>>{
                                     {"1.txt", sample_data(51000, 11)},
                                     {"4.txt", sample_data(54000, 14)},
                                     {"5.txt", sample_data(55000, 15)}}));
}

TEST(MultiFormat, LinksSpecialEntriesAndRefusedNamesAreSkipped) {
  QLB_REQUIRE_TOOL("tar");
  TempDir t;
  write_file(t / "src" / "file.txt", "target\n");
  ASSERT_EQ(run_shell("cd " + shell_quote(t / "src") + " && ln -s file.txt sym && ln file.txt hard && mkfifo pipe"), 0);
  ASSERT_EQ(run_shell("tar -cf " + shell_quote(t / "special.tar") + " -C " + shell_quote(t / "src") + " file.txt sym hard pipe"), 0);
  auto x = extract(t / "special.tar", t / "o");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 1u);
  EXPECT_EQ(x.result->skipped, 3u);
  EXPECT_EQ(x.result->bytes, 7u);
  EXPECT_EQ(tree_files(t / "o"), (std::vector<std::pair<std::string, std::string>>{{"file.txt", "target\n"}}));
  for (const char* name : {"sym", "hard", "pipe"}) EXPECT_FALSE(fs::exists(fs::symlink_status(t / "o" / name))) << name;
  auto listing = list_archive((t / "special.tar").string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->format, "TAR");
  EXPECT_EQ(listing->totalSize, 7u);  // links and special entries are not folders: they count, with their 0 bytes

  // An empty name and a name climbing out are skipped, each with a progress offer.
  write_file(t / "names.tar", ustar_record("", "nameless") + ustar_record("../evil.txt", "evil") +
                                  ustar_record("ok.txt", "fine") + std::string(1024, '\0'));
  auto names = extract(t / "names.tar", t / "n");
  ASSERT_TRUE(names.result) << error_of(names);
  EXPECT_EQ(names.result->extracted, 1u);
  EXPECT_EQ(names.result->skipped, 2u);
  EXPECT_EQ(tree_files(t / "n"), (std::vector<std::pair<std::string, std::string>>{{"ok.txt", "fine"}}));
  EXPECT_FALSE(fs::exists(t / "evil.txt"));
  ASSERT_FALSE(names.events.empty());
  EXPECT_EQ(names.events.front().name, "");
}

TEST(MultiFormat, EncryptedSevenZipGivesThePasswordTexts) {
  QLB_REQUIRE_TOOL("7zz");
  TempDir t;
  write_file(t / "secret.txt", sample_data(2000, 4));
  ASSERT_EQ(run_shell("cd " + shell_quote(t.path()) + " && 7zz a -psecret -mhe=off data.7z secret.txt >/dev/null && "
               "7zz a -psecret -mhe=on header.7z secret.txt >/dev/null"),
            0);
  const std::string password_middle = ": 암호가 필요하거나 올바르지 않습니다. (";
  for (const std::optional<std::string>& password :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("wrong")}) {
    SCOPED_TRACE(password.value_or("(none)"));
    auto data = list_archive((t / "data.7z").string(), password);
    ASSERT_TRUE(data) << data.error();
    EXPECT_TRUE(data->encrypted);
    ASSERT_EQ(data->entries.size(), 1u);
    EXPECT_TRUE(data->entries[0].encrypted);

    auto header = list_archive((t / "header.7z").string(), password);
    ASSERT_FALSE(header);
    EXPECT_TRUE(header.error().starts_with("압축 파일을 열지 못했습니다" + password_middle)) << header.error();

    // A missing or wrong password leaves no file behind.
    auto x = extract(t / "data.7z", t / "o", {}, true, password);
    EXPECT_TRUE(error_of(x).starts_with("'secret.txt' 항목을 풀지 못했습니다" + password_middle)) << error_of(x);
    EXPECT_FALSE(fs::exists(t / "o" / "secret.txt"));
    auto hx = extract(t / "header.7z", t / "o", {}, true, password);
    EXPECT_TRUE(error_of(hx).starts_with("압축 파일을 열지 못했습니다" + password_middle)) << error_of(hx);
    EXPECT_FALSE(fs::exists(t / "o" / "secret.txt"));
  }
  // The right password lists the encrypted header and extracts both.
  auto header = list_archive((t / "header.7z").string(), std::string("secret"));
  ASSERT_TRUE(header) << header.error();
  ASSERT_EQ(header->entries.size(), 1u);
  EXPECT_EQ(header->entries[0].name, "secret.txt");
  EXPECT_TRUE(header->encrypted);
  for (const char* archive : {"data.7z", "header.7z"}) {
    fs::path out = t / (std::string("right_") + archive);
    auto x = extract(t / archive, out, {}, true, std::string("secret"));
    ASSERT_TRUE(x.result) << error_of(x);
    EXPECT_EQ(x.result->extracted, 1u);
    EXPECT_EQ(read_file(out / "secret.txt"), sample_data(2000, 4));
  }
}

// RAR 3 and RAR 5 archives with encrypted file lists and encrypted data: a missing
// or wrong password gives the password sentence and nothing is extracted; the
// right one lists and extracts.
TEST(MultiFormat, EncryptedRarGivesThePasswordTexts) {
  const char* fixtures = std::getenv("QLB_FIXTURES");
  if (!fixtures) GTEST_FAIL() << "QLB_FIXTURES (the shared sample archives) is not present";
  const fs::path root(fixtures);
  const std::string password_middle = ": 암호가 필요하거나 올바르지 않습니다. (";
  TempDir t;
  for (const char* file : {"rar/v5/sharpcompress_Rar5.encrypted_filesAndHeader.rar", "rar/v2.9/sharpcompress_Rar.encrypted_filesAndHeader.rar"}) {
    SCOPED_TRACE(file);
    for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>("wrong")}) {
      auto listing = list_archive((root / file).string(), password);
      ASSERT_FALSE(listing);
      EXPECT_TRUE(listing.error().starts_with("압축 파일을 열지 못했습니다" + password_middle)) << listing.error();
      auto x = extract(root / file, t / "hp");
      EXPECT_TRUE(error_of(x).starts_with("압축 파일을 열지 못했습니다" + password_middle)) << error_of(x);
      EXPECT_FALSE(fs::exists(t / "hp" / "exe"));
    }
    auto listing = list_archive((root / file).string(), std::optional<std::string>("test"));
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->entries.size(), 6u);
  }
  const fs::path data = root / "rar/v5/sharpcompress_Rar5.encrypted_filesOnly.rar";
  auto wrong = extract(data, t / "wrong", {}, true, std::optional<std::string>("wrong"));
  EXPECT_TRUE(error_of(wrong).starts_with("'exe/test.exe' 항목을 풀지 못했습니다" + password_middle)) << error_of(wrong);
  auto right = extract(data, t / "right", {}, true, std::optional<std::string>("test"));
  ASSERT_TRUE(right.result) << error_of(right);
  EXPECT_EQ(right.result->extracted, 3u);
  EXPECT_EQ(qlb::test_support::file_crc_and_size(t / "right" / "jpg" / "test.jpg").first, 0x088814E3u);
}

// A level-0 LHA entry stored as written, for names that leave the destination.
std::string lha_stored(const std::string& name, const std::string& data) {
  std::string h = "-lh0-";
  auto put = [&h](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(data.size(), 4);
  put(data.size(), 4);
  put(0x58B0B90D, 4);
  h += std::string(2, '\0');  // attribute, level 0
  h += static_cast<char>(name.size());
  h += name;
  std::uint16_t crc = 0;
  for (unsigned char ch : data) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
  }
  put(crc, 2);
  unsigned sum = 0;
  for (unsigned char ch : h) sum += ch;
  return std::string(1, static_cast<char>(h.size())) + static_cast<char>(sum & 0xFF) + h + data;
}

TEST(MultiFormat, LhaNamesNeverLeaveTheDestination) {
  TempDir t;
  write_file(t / "x.lzh", lha_stored("..\\EVIL.TXT", "evil") + lha_stored("\\ROOT.TXT", "root") +
                              lha_stored("OK\\FILE.TXT", "fine") + std::string(1, '\0'));
  auto x = extract(t / "x.lzh", t / "out" / "dest");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 2u);
  EXPECT_EQ(x.result->skipped, 1u);
  EXPECT_EQ(read_file(t / "out" / "dest" / "ok" / "file.txt"), "fine");
  EXPECT_FALSE(fs::exists(t / "out" / "evil.txt"));
  // A name from the root is read below the destination, as LHA's own extractors put it.
  EXPECT_EQ(read_file(t / "out" / "dest" / "root.txt"), "root");
}

TEST(MultiFormat, GarbledArjGivesThePasswordTexts) {
  QLB_REQUIRE_TOOL("arj");
  TempDir t;
  const std::string secret = sample_data(20000, 5);
  write_file(t / "secret.txt", secret);
  ASSERT_EQ(run_shell("cd " + shell_quote(t.path()) + " && arj a -y -m1 -gSECRET g.arj secret.txt >/dev/null"), 0);
  auto listing = list_archive((t / "g.arj").string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->encrypted);
  const std::string password_middle = ": 암호가 필요하거나 올바르지 않습니다. (";
  for (const std::optional<std::string>& password :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("WRONG")}) {
    auto x = extract(t / "g.arj", t / "o", {}, true, password);
    EXPECT_TRUE(error_of(x).starts_with("'secret.txt' 항목을 풀지 못했습니다" + password_middle)) << error_of(x);
  }
  auto x = extract(t / "g.arj", t / "ok", {}, true, std::string("SECRET"));
  ASSERT_EQ(error_of(x), "<ok>");
  EXPECT_TRUE(read_file(t / "ok" / "secret.txt") == secret);
}

TEST(MultiFormat, NamesWithoutAReaderAreRefusedBeforeTheFileIsRead) {
  TempDir t;
  for (const char* name : {"data.xyz", "readme.txt"}) {
    // The file does not exist: had it been opened, the text would say so.
    std::string path = (t / name).string();
    auto listing = list_archive(path, std::nullopt);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "압축 파일을 열지 못했습니다: Unsupported archive format: " + path);
    auto x = extract(t / name, t / "out");
    EXPECT_EQ(error_of(x), "압축 파일을 열지 못했습니다: Unsupported archive format: " + path);
    EXPECT_FALSE(fs::exists(t / "out"));
  }
  write_file(t / "x.tqt", "squeezed, perhaps");
  auto sq = list_archive((t / "x.tqt").string(), std::nullopt);
  ASSERT_FALSE(sq);
  EXPECT_EQ(sq.error(), "압축 파일을 열지 못했습니다: The file is not a squeezed (SQ) file");
  EXPECT_EQ(error_of(extract(t / "x.tqt", t / "out")), "압축 파일을 열지 못했습니다: The file is not a squeezed (SQ) file");
  EXPECT_FALSE(fs::exists(t / "out"));
}

TEST(MultiFormat, DamageEndsTheRunAndLeavesThePartialFile) {
  QLB_REQUIRE_TOOL("bsdtar");
  TempDir t;
  write_file(t / "src" / "big.txt", sample_data(400000, 5));
  ASSERT_EQ(run_shell("cd " + shell_quote(t.path()) + " && bsdtar -czf t.tgz src"), 0);
  std::string bytes = read_file(t / "t.tgz");
  write_file(t / "cut.tgz", bytes.substr(0, bytes.size() * 3 / 4));
  auto listing = list_archive((t / "cut.tgz").string(), std::nullopt);
  ASSERT_FALSE(listing);
  EXPECT_TRUE(listing.error().starts_with("압축 항목을 읽지 못했습니다: ")) << listing.error();

  // A RAR5 set given by its first volume alone: the missing second volume is
  // named before anything is written, so no short file is left to pass for whole.
  const char* fixtures = std::getenv("QLB_FIXTURES");
  fs::path part = fs::path(fixtures ? fixtures : "") / "rar/v5/multi/Rar5.multi.part01.rar";
  if (!fixtures || !fs::exists(part)) GTEST_FAIL() << "QLB_FIXTURES (the shared sample archives) is not present";
  fs::copy_file(part, t / "Rar5.multi.part01.rar");
  auto x = extract(t / "Rar5.multi.part01.rar", t / "o");
  EXPECT_TRUE(error_of(x).starts_with("압축 항목을 읽지 못했습니다: The volume 'Rar5.multi.part02.rar' is missing: "))
      << error_of(x);
  EXPECT_FALSE(fs::exists(t / "o" / "exe" / "test.exe"));
}

// The encrypted ACE sample through the whole extraction: no password and a wrong
// one give the password sentence, the right one writes every file; the solid
// archive's last file alone comes out as in a full extraction.
TEST(MultiFormat, EncryptedAceGivesThePasswordTextsAndExtractsWithTheRightOne) {
  QLB_FIXTURE(ace, "ace/sharpcompress_Ace.encrypted.ace");
  TempDir t;
  const std::string password_middle = ": 암호가 필요하거나 올바르지 않습니다. (";
  for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>("wrong")}) {
    auto x = extract(ace, t / "no", {}, true, password);
    EXPECT_TRUE(error_of(x).starts_with("'exe\\test.exe' 항목을 풀지 못했습니다" + password_middle)) << error_of(x);
  }
  auto all = extract(ace, t / "all", {}, true, std::string("test"));
  ASSERT_TRUE(all.result) << error_of(all);
  EXPECT_EQ(all.result->extracted, 3u);
  EXPECT_EQ(all.result->bytes, 45056u + 40372u + 15498u);
  auto last = extract(ace, t / "last", {4}, true, std::string("test"));
  ASSERT_TRUE(last.result) << error_of(last);
  EXPECT_EQ(last.result->extracted, 1u);
  EXPECT_EQ(read_file(t / "last" / "Tect.txt"), read_file(t / "all" / "Tect.txt"));
}

// An SQZ member stored as ..\LICENSE is refused by name and nothing lands outside
// the destination.
TEST(MultiFormat, DosArchiveNamesLeadingOutsideAreSkipped) {
  QLB_FIXTURE(sqz, "sqz/unarcrs_store.sqz");
  TempDir t;
  auto x = extract(sqz, t / "box" / "out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 0u);
  EXPECT_EQ(x.result->skipped, 1u);
  EXPECT_FALSE(fs::exists(t / "box" / "LICENSE"));
  EXPECT_TRUE(fs::is_empty(t / "box" / "out"));
}

// The UC2 sample through the engine: it lists whole, a run that reaches a file
// packed against UC2's built-in dictionary ends with that file's text (no password
// sentence), and the files that need none of it come out.
TEST(MultiFormat, Uc2ListsWholeAndNamesTheBuiltInDictionary) {
  QLB_FIXTURE(uc2, "uc2/evvaletov_basic.uc2");
  auto listing = list_archive(uc2.string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->format, "UC2");
  ASSERT_EQ(listing->entries.size(), 6u);
  EXPECT_EQ(listing->entries[1].name, "EMPTY.DAT");
  EXPECT_EQ(listing->totalSize, 256u + 0 + 15 + 1024 + 1719 + 65536);
  TempDir t;
  auto all = extract(uc2, t / "all");
  EXPECT_EQ(error_of(all), "'ALLBYTES.BIN' 항목을 풀지 못했습니다: 'ALLBYTES.BIN' is packed against UC2's built-in "
                           "dictionary, which this program does not have");
  auto some = extract(uc2, t / "some", {1, 3});
  ASSERT_TRUE(some.result) << error_of(some);
  EXPECT_EQ(some.result->extracted, 2u);
  EXPECT_EQ(some.result->bytes, 1024u);
  EXPECT_EQ(read_file(t / "some" / "EMPTY.DAT"), "");
  EXPECT_EQ(qlb::test_support::crc32_of(read_file(t / "some" / "RANDOM.BIN")), 0xFCFBCDA1u);
}
