// ISO 9660 images through the engine: the pre-order listing, selections by position,
// existing targets, refused names, damaged images, all on images made by the mastering tools.
#include <random>

#include "quillbark/engine/archive.hpp"
#include "test_support.hpp"

using namespace qlb::test;

namespace {

// Masters `src` with the first tool present; Joliet and Rock Ridge are on, and must not matter.
bool make_iso(const fs::path& src, const fs::path& iso, const std::string& extra = "") {
  if (have_tool("xorriso"))
    return run_shell("xorriso -as mkisofs -quiet -J -R " + extra + " -o " + shell_quote(iso) + " " + shell_quote(src) + " 2>/dev/null") == 0;
  return run_shell("genisoimage -quiet -J -R " + extra + " -o " + shell_quote(iso) + " " + shell_quote(src) + " 2>/dev/null") == 0;
}

#define QLB_REQUIRE_MASTERING_TOOL()                                  \
  if (!have_tool("xorriso") && !have_tool("genisoimage")) GTEST_SKIP() \
      << "neither xorriso nor genisoimage is installed"

// Root: DOCS (README.TXT inside) and NOTES.TXT after it; positions 0, 1, 2.
fs::path docs_image(const TempDir& t) {
  write_file(t / "src/DOCS/README.TXT", "readme text\n");
  write_file(t / "src/NOTES.TXT", "notes\n");
  EXPECT_TRUE(make_iso(t / "src", t / "docs.iso"));
  return t / "docs.iso";
}

struct Row {
  std::string name;
  std::uint64_t size;
  bool isDir;
};

constexpr std::size_t kBlock = 2048;
constexpr std::size_t kRootRecordAt = 16 * kBlock + 156;  // in the primary volume descriptor

std::uint32_t le32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
// A both-byte-order 32-bit field: little-endian, then big-endian.
void put_both32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    b[at + 7 - static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  }
}

// Stores the root file `identifier` as several directory records of `piece` bytes each
// (the last holds the rest), every one but the last flagged as continued: the way an
// image keeps a file above 4 GiB, at a size a test can afford. The records are
// inserted in the root folder's first block, which must have the room.
std::string split_into_extents(std::string image, const std::string& identifier, std::uint32_t piece) {
  const std::size_t root = std::size_t{le32_at(image, kRootRecordAt + 2)} * kBlock;
  const std::size_t at = image.find(identifier, root);
  EXPECT_TRUE(at != std::string::npos && at < root + kBlock) << identifier;
  const std::size_t start = at - 33;
  const std::size_t length = static_cast<unsigned char>(image[start]);
  const std::string record = image.substr(start, length);
  const std::uint32_t first = le32_at(record, 2), size = le32_at(record, 10);
  std::string records;
  for (std::uint32_t done = 0; done < size; done += piece) {
    std::string r = record;
    const std::uint32_t part = std::min(piece, size - done);
    put_both32(r, 2, first + done / kBlock);
    put_both32(r, 10, part);
    if (done + part < size) r[25] = static_cast<char>(r[25] | 0x80);
    records += r;
  }
  std::string block = image.substr(root, kBlock);
  block.replace(start - root, length, records);
  EXPECT_EQ(block.find_first_not_of('\0', kBlock), std::string::npos) << "no room in the root folder's block";
  image.replace(root, kBlock, block.substr(0, kBlock));
  return image;
}

}  // namespace

TEST(IsoListing, PreOrderWithPrimaryNamesAndEqualTotals) {
  QLB_REQUIRE_MASTERING_TOOL();
  for (const std::string tool : {"xorriso", "genisoimage"}) {
    if (!have_tool(tool)) continue;
    SCOPED_TRACE(tool);
    TempDir t;
    write_file(t / "src/DOCS/README.TXT", "readme text\n");
    write_file(t / "src/NOTES.TXT", "notes\n");
    write_file(t / "src/empty.dat", "");
    write_file(t / "src/README", "no extension");
    write_file(t / "src/a/b/deep.txt", sample_data(70000, 3));
    write_file(t / "src/long lower-case name.text", "rock ridge keeps this name, the primary tree does not");
    const std::string command = tool == "xorriso" ? "xorriso -as mkisofs" : "genisoimage";
    ASSERT_EQ(run_shell(command + " -quiet -J -R -o " + shell_quote(t / "Image.ISO") + " " + shell_quote(t / "src") + " 2>/dev/null"), 0);

    auto listing = qlb::engine::list_archive((t / "Image.ISO").string(), std::nullopt);
    ASSERT_TRUE(listing) << listing.error();
    const std::vector<Row> expected = {
        {"A", 0, true},         {"A/B", 0, true},         {"A/B/DEEP.TXT", 70000, false},
        {"DOCS", 0, true},      {"DOCS/README.TXT", 12, false}, {"EMPTY.DAT", 0, false},
        {"LONG_LOW.TEX", 53, false}, {"NOTES.TXT", 6, false},   {"README", 12, false},
    };
    ASSERT_EQ(listing->entries.size(), expected.size());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& e = listing->entries[i];
      EXPECT_EQ(e.index, i);
      EXPECT_EQ(e.name, expected[i].name);
      EXPECT_EQ(e.size, expected[i].size) << e.name;
      EXPECT_EQ(e.compressed, e.size) << e.name;
      EXPECT_EQ(e.isDir, expected[i].isDir) << e.name;
      EXPECT_FALSE(e.encrypted);
      sum += e.size;
    }
    EXPECT_EQ(listing->format, "ISO");
    EXPECT_EQ(listing->name, "Image.ISO");
    EXPECT_EQ(listing->totalSize, sum);
    EXPECT_EQ(listing->totalCompressed, sum);
    EXPECT_FALSE(listing->encrypted);

    // Extracting everything writes the primary names, the empty file included.
    auto x = extract(t / "Image.ISO", t / "out");
    ASSERT_TRUE(x.result) << error_of(x);
    EXPECT_EQ(x.result->extracted, 6u);
    EXPECT_EQ(x.result->skipped, 0u);
    EXPECT_EQ(x.result->bytes, sum);
    EXPECT_EQ(read_file(t / "out/A/B/DEEP.TXT"), sample_data(70000, 3));
    EXPECT_TRUE(fs::is_regular_file(t / "out/EMPTY.DAT"));
    EXPECT_EQ(fs::file_size(t / "out/EMPTY.DAT"), 0u);
    EXPECT_EQ(tree_files(t / "out").size(), 6u);
    ASSERT_FALSE(x.events.empty());
    EXPECT_EQ(x.events.front().current, 1u);
    EXPECT_EQ(x.events.front().name, "A");
    EXPECT_EQ(x.events.back().current, 9u);
    EXPECT_EQ(x.events.back().total, 9u);
    EXPECT_EQ(x.events.back().bytesDone, sum);
    EXPECT_EQ(x.events.back().bytesTotal, sum);
  }
}

TEST(IsoExtraction, SelectionsByPosition) {
  QLB_REQUIRE_MASTERING_TOOL();
  TempDir t;
  const auto iso = docs_image(t);

  // Position 1 alone: DOCS is created as the parent but not counted.
  auto one = extract(iso, t / "o1", {1});
  ASSERT_TRUE(one.result) << error_of(one);
  EXPECT_EQ(one.result->extracted, 1u);
  EXPECT_EQ(one.result->skipped, 0u);
  EXPECT_EQ(one.result->bytes, 12u);
  EXPECT_EQ(read_file(t / "o1/DOCS/README.TXT"), "readme text\n");
  EXPECT_EQ(tree_files(t / "o1").size(), 1u);
  ASSERT_EQ(one.events.size(), 1u);
  EXPECT_EQ(one.events[0].name, "DOCS/README.TXT");
  EXPECT_EQ(one.events[0].current, 1u);
  EXPECT_EQ(one.events[0].total, 1u);
  EXPECT_EQ(one.events[0].bytesTotal, 12u);

  // Position 0 alone: the folder and nothing else, one report naming it.
  auto zero = extract(iso, t / "o0", {0});
  ASSERT_TRUE(zero.result) << error_of(zero);
  EXPECT_EQ(zero.result->extracted, 0u);
  EXPECT_EQ(zero.result->skipped, 0u);
  EXPECT_TRUE(fs::is_directory(t / "o0/DOCS"));
  EXPECT_TRUE(fs::is_empty(t / "o0/DOCS"));
  EXPECT_FALSE(fs::exists(t / "o0/NOTES.TXT"));
  ASSERT_EQ(zero.events.size(), 1u);
  EXPECT_EQ(zero.events[0].name, "DOCS");
  EXPECT_EQ(zero.events[0].bytesTotal, 0u);

  // A repeated position is written once but counted twice in total and bytesTotal.
  auto twice = extract(iso, t / "o2", {2, 2});
  ASSERT_TRUE(twice.result) << error_of(twice);
  EXPECT_EQ(twice.result->extracted, 1u);
  ASSERT_EQ(twice.events.size(), 1u);
  EXPECT_EQ(twice.events[0].current, 1u);
  EXPECT_EQ(twice.events[0].total, 2u);
  EXPECT_EQ(twice.events[0].bytesTotal, 12u);

  // Positions past the list are dropped; the empty selection still creates the destination.
  auto none = extract(iso, t / "o3", {7});
  ASSERT_TRUE(none.result) << error_of(none);
  EXPECT_EQ(none.result->extracted + none.result->skipped + none.result->bytes, 0u);
  EXPECT_TRUE(fs::is_directory(t / "o3"));
  EXPECT_TRUE(fs::is_empty(t / "o3"));
  EXPECT_TRUE(none.events.empty());
}

TEST(IsoExtraction, ExistingTargets) {
  QLB_REQUIRE_MASTERING_TOOL();
  TempDir t;
  const auto iso = docs_image(t);

  write_file(t / "out/NOTES.TXT", "mine");
  auto kept = extract(iso, t / "out", {2}, false);
  ASSERT_TRUE(kept.result) << error_of(kept);
  EXPECT_EQ(kept.result->skipped, 1u);
  EXPECT_EQ(kept.result->extracted, 0u);
  EXPECT_EQ(read_file(t / "out/NOTES.TXT"), "mine");
  ASSERT_EQ(kept.events.size(), 1u);  // a skipped entry still reports
  EXPECT_EQ(kept.events[0].name, "NOTES.TXT");

  auto replaced = extract(iso, t / "out", {2}, true);
  ASSERT_TRUE(replaced.result) << error_of(replaced);
  EXPECT_EQ(replaced.result->extracted, 1u);
  EXPECT_EQ(read_file(t / "out/NOTES.TXT"), "notes\n");

  // A folder where the file should go: skipped without overwrite, an error with it.
  fs::create_directories(t / "dirs/NOTES.TXT");
  auto folder_kept = extract(iso, t / "dirs", {2}, false);
  ASSERT_TRUE(folder_kept.result) << error_of(folder_kept);
  EXPECT_EQ(folder_kept.result->skipped, 1u);
  auto folder_hit = extract(iso, t / "dirs", {2}, true);
  const std::string target = fs::canonical(t / "dirs").string() + "/NOTES.TXT";
  EXPECT_EQ(error_of(folder_hit), "파일을 만들지 못했습니다 (" + target + "): Is a directory (os error 21)");
  EXPECT_TRUE(folder_hit.events.empty());

  // An existing folder for a selected folder entry is simply kept, whatever overwrite says.
  auto folder_again = extract(iso, t / "out", {0}, false);
  ASSERT_TRUE(folder_again.result) << error_of(folder_again);
  EXPECT_EQ(folder_again.result->skipped, 0u);
}

TEST(IsoExtraction, RefusedNamesAreSkippedWithAReport) {
  if (!have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  TempDir t;
  write_file(t / "src/a:b", "alternate stream");
  write_file(t / "src/ok.txt", "ok");
  // Untranslated names keep the ':' in the primary tree.
  ASSERT_EQ(run_shell("xorriso -as mkisofs -quiet -untranslated-filenames -o " + shell_quote(t / "x.iso") + " " + shell_quote(t / "src") +
               " 2>/dev/null"),
            0);
  auto x = extract(t / "x.iso", t / "out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 1u);
  EXPECT_EQ(x.result->skipped, 1u);
  EXPECT_EQ(tree_files(t / "out"), (std::vector<std::pair<std::string, std::string>>{{"ok.txt", "ok"}}));
  ASSERT_EQ(x.events.size(), 2u);
  EXPECT_EQ(x.events[0].name, "a:b");
}

// A file stored as several records is listed record by record, as the image holds it,
// but extracted once, its records joined in order, and counted once, with overwrite on
// and off.
TEST(IsoExtraction, MultiExtentFileIsWrittenOnceWhole) {
  if (!have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  TempDir t;
  const std::string big = sample_data(5 * kBlock + 300, 17);
  write_file(t / "src/A.TXT", "before\n");
  write_file(t / "src/BIG.BIN", big);
  write_file(t / "src/Z.TXT", "after\n");
  ASSERT_TRUE(make_iso(t / "src", t / "one.iso", "-no-pad"));
  write_file(t / "multi.iso", split_into_extents(read_file(t / "one.iso"), "BIG.BIN;1", 2 * kBlock));

  auto listing = qlb::engine::list_archive((t / "multi.iso").string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  for (const auto& e : listing->entries) rows.emplace_back(e.name, e.size);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::uint64_t>>{
                      {"A.TXT", 7}, {"BIG.BIN", 2 * kBlock}, {"BIG.BIN", 2 * kBlock}, {"BIG.BIN", kBlock + 300}, {"Z.TXT", 6}}));
  EXPECT_EQ(listing->totalSize, 7 + big.size() + 6);

  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite on" : "overwrite off");
    fs::remove_all(t / "out");
    if (overwrite) write_file(t / "out/BIG.BIN", "an older file");
    auto x = extract(t / "multi.iso", t / "out", {}, overwrite);
    ASSERT_TRUE(x.result) << error_of(x);
    EXPECT_EQ(x.result->extracted, 3u);
    EXPECT_EQ(x.result->skipped, 0u);
    EXPECT_EQ(x.result->bytes, 7 + big.size() + 6);
    EXPECT_TRUE(read_file(t / "out/BIG.BIN") == big);
    // The file reports once, after its last record: no report stops inside it.
    for (const auto& e : x.events) EXPECT_TRUE(e.current != 2 && e.current != 3) << e.current;
    ASSERT_FALSE(x.events.empty());
    EXPECT_EQ(x.events.back().current, 5u);
    EXPECT_EQ(x.events.back().total, 5u);
  }

  // Any one of its positions selects the whole file; an existing one without overwrite is one skip.
  auto middle = extract(t / "multi.iso", t / "mid", {2});
  ASSERT_TRUE(middle.result) << error_of(middle);
  EXPECT_EQ(middle.result->extracted, 1u);
  EXPECT_TRUE(read_file(t / "mid/BIG.BIN") == big);
  auto again = extract(t / "multi.iso", t / "mid", {1, 2, 3}, false);
  ASSERT_TRUE(again.result) << error_of(again);
  EXPECT_EQ(again.result->skipped, 1u);
  EXPECT_EQ(again.result->extracted, 0u);
  ASSERT_EQ(again.events.size(), 1u);
  EXPECT_EQ(again.events[0].current, 3u);
}

// The root's record in the primary descriptor may be longer than the 34-byte field
// (68 bytes with system-use data, as some authoring tools write it): read by its length.
TEST(IsoListing, LongRootRecordInThePrimaryDescriptor) {
  QLB_REQUIRE_MASTERING_TOOL();
  TempDir t;
  std::string image = read_file(docs_image(t));
  image[kRootRecordAt] = static_cast<char>(68);
  write_file(t / "long-root.iso", image);
  auto listing = qlb::engine::list_archive((t / "long-root.iso").string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->entries.size(), 3u);
  EXPECT_EQ(listing->entries[1].name, "DOCS/README.TXT");
  auto x = extract(t / "long-root.iso", t / "out");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 2u);
  EXPECT_EQ(read_file(t / "out/DOCS/README.TXT"), "readme text\n");
}

TEST(IsoErrors, OpeningAndReadingTexts) {
  QLB_REQUIRE_MASTERING_TOOL();
  TempDir t;
  auto missing = qlb::engine::list_archive((t / "missing.iso").string(), std::nullopt);
  EXPECT_EQ(missing.error(), "파일을 열지 못했습니다: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(extract(t / "missing.iso", t / "o")), "파일을 열지 못했습니다: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(t / "o"));

  write_file(t / "zeros.iso", std::string(40000, '\0'));
  const std::string not_iso = "ISO 파일을 열지 못했습니다: Invalid ISO9660: No primary volume descriptor";
  EXPECT_EQ(qlb::engine::list_archive((t / "zeros.iso").string(), std::nullopt).error(), not_iso);
  EXPECT_EQ(error_of(extract(t / "zeros.iso", t / "o")), not_iso);

  // Cut inside the last file's data: the tree lists, extraction writes what comes before
  // and ends at that file, leaving what it had copied.
  write_file(t / "src/A.TXT", "first");
  write_file(t / "src/Z.BIN", sample_data(50000, 9));
  ASSERT_TRUE(make_iso(t / "src", t / "full.iso", "-no-pad"));
  std::string bytes = read_file(t / "full.iso");
  const std::size_t at = bytes.find(sample_data(50000, 9).substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  write_file(t / "cut.iso", bytes.substr(0, at + 20000));
  auto listing = qlb::engine::list_archive((t / "cut.iso").string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  auto cut = extract(t / "cut.iso", t / "cut");
  EXPECT_TRUE(error_of(cut).starts_with("'Z.BIN' 항목을 풀지 못했습니다: Reading '")) << error_of(cut);
  EXPECT_EQ(read_file(t / "cut/A.TXT"), "first");
  EXPECT_TRUE(fs::exists(t / "cut/Z.BIN"));
  ASSERT_EQ(cut.events.size(), 1u);  // none for the entry that failed

  // A folder whose records lie past the end: both the listing and the extraction stop
  // with the walk's text, before anything is written.
  write_file(t / "src2/DOCS/README.TXT", "x");
  ASSERT_TRUE(make_iso(t / "src2", t / "dirs.iso"));
  bytes = read_file(t / "dirs.iso");
  // DOCS's directory record (not its path-table row) gets an extent far past the end:
  // the identifier length byte precedes the name, and the flags mark a folder.
  std::size_t docs = bytes.find("DOCS");
  while (docs != std::string::npos && !(docs >= 33 && bytes[docs - 1] == 4 && (bytes[docs - 8] & 2) != 0))
    docs = bytes.find("DOCS", docs + 1);
  ASSERT_NE(docs, std::string::npos);
  const std::size_t record = docs - 33;
  for (int i = 0; i < 4; ++i) bytes[record + 2 + i] = static_cast<char>(0x7F);
  write_file(t / "bad.iso", bytes);
  const std::string walk_error = "ISO 항목을 읽지 못했습니다: Reading '2048' bytes block returned '0' bytes";
  EXPECT_EQ(qlb::engine::list_archive((t / "bad.iso").string(), std::nullopt).error(), walk_error);
  EXPECT_EQ(error_of(extract(t / "bad.iso", t / "bad")), walk_error);
  EXPECT_FALSE(fs::exists(t / "bad"));
}

// Damaged images through the whole engine, for the sanitizer build above all.
TEST(IsoErrors, TruncatedAndBitFlippedImages) {
  QLB_REQUIRE_MASTERING_TOOL();
  TempDir t;
  write_file(t / "src/DOCS/README.TXT", "readme");
  write_file(t / "src/a/b/c/deep.txt", sample_data(9000, 4));
  write_file(t / "src/empty.dat", "");
  ASSERT_TRUE(make_iso(t / "src", t / "good.iso", "-no-pad"));
  const std::string original = read_file(t / "good.iso");
  const std::vector<std::string> texts = {"ISO 파일을 열지 못했습니다: ", "ISO 항목을 읽지 못했습니다: ", "' 항목을 풀지 못했습니다: "};
  auto is_known = [&](const std::string& e) {
    for (const auto& text : texts)
      if (e.find(text) != std::string::npos) return true;
    return false;
  };
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::string damaged = original;
    if (round % 2 == 0) {
      damaged.resize(rng() % damaged.size());
    } else {
      // Flips in the descriptors and the folders that follow them.
      for (int f = 0; f < 3; ++f) damaged[16 * 2048 + rng() % (24 * 2048)] ^= static_cast<char>(1u << (rng() % 8));
    }
    write_file(t / "bad.iso", damaged);
    auto listing = qlb::engine::list_archive((t / "bad.iso").string(), std::nullopt);
    if (!listing) {
      EXPECT_TRUE(is_known(listing.error())) << listing.error();
    }
    fs::remove_all(t / "out");
    auto x = extract(t / "bad.iso", t / "out");
    if (!x.result) {
      EXPECT_TRUE(is_known(x.result.error())) << x.result.error();
    }
  }
}
