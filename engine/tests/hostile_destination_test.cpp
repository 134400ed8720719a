// Extraction into a destination that already holds a link to a folder outside it:
// every reader's entries whose way leads through the link are skipped, and nothing
// outside the destination changes.
#include "alz_writer.hpp"
#include "egg_writer.hpp"
#include "quillbark/zip/zip.hpp"
#include "test_support.hpp"

using namespace qlb::test;

namespace {

struct Item {
  std::string name;
  std::string data;  // a name ending in '/' is a folder
};

// The entries each archive holds: one plain file, and three that lead through "ldir".
const std::vector<Item> kItems = {
    {"ok.txt", "fine"}, {"ldir/x.txt", "evil"}, {"ldir/sub/", ""}, {"ldir/sub/y.txt", "evil"}};

void write_zip(const fs::path& path, const std::vector<Item>& items) {
  auto out = qlb::zip::create_file_output(path.string());
  ASSERT_TRUE(out);
  qlb::zip::Writer w(std::move(*out));
  for (const auto& item : items) {
    qlb::zip::WriteOptions o;
    o.method = qlb::zip::Method::Stored;
    ASSERT_TRUE(w.start_file(item.name, o));
    ASSERT_TRUE(w.write(std::as_bytes(std::span(item.data.data(), item.data.size()))));
  }
  auto done = w.finish();
  ASSERT_TRUE(done);
  ASSERT_TRUE((*done)->flush());
}

void write_tar(const fs::path& path, const std::vector<Item>& items) {
  std::string tar;
  for (const auto& item : items)
    if (!item.name.ends_with('/')) tar += ustar_record(item.name, item.data);
  write_file(path, tar + std::string(1024, '\0'));
}

void write_alz(const fs::path& path, const std::vector<Item>& items) {
  std::vector<qlb::alz::testing::FileSpec> files;
  for (const auto& item : items) {
    qlb::alz::testing::FileSpec f{item.name, item.data};
    if (item.name.ends_with('/')) f.attributes = 0x10;
    files.push_back(f);
  }
  write_file(path, qlb::alz::testing::archive(files));
}

void write_egg(const fs::path& path, const std::vector<Item>& items) {
  std::vector<qlb::egg::testing::FileSpec> files;
  for (const auto& item : items) {
    qlb::egg::testing::FileSpec f{item.name, item.data};
    if (item.name.ends_with('/')) f.attributes = 0x80;
    files.push_back(f);
  }
  write_file(path, qlb::egg::testing::archive(files));
}

// 7-Zip and genisoimage pack a real folder tree of the same names.
bool pack_tree(const fs::path& path, const std::vector<Item>& items, const std::string& tool) {
  const fs::path src = path.parent_path() / "tree";
  for (const auto& item : items) {
    if (item.name.ends_with('/')) fs::create_directories(src / item.name);
    else write_file(src / item.name, item.data);
  }
  const std::string cmd = tool == "7zz" ? "cd " + shell_quote(src) + " && 7zz a -bd " + shell_quote(path) + " . >/dev/null"
                                        : "genisoimage -quiet -R -o " + shell_quote(path) + " " + shell_quote(src);
  return run_shell(cmd) == 0;
}

struct Format {
  const char* file;
  const char* tool;  // needed on this machine, or empty
};

}  // namespace

TEST(HostileDestination, FolderLinkInsideTheDestinationIsNeverFollowed) {
  const Format formats[] = {{"a.zip", ""}, {"a.tar", ""}, {"a.alz", ""}, {"a.egg", ""},
                            {"a.7z", "7zz"}, {"a.iso", "genisoimage"}};
  for (const Format& format : formats) {
    SCOPED_TRACE(format.file);
    if (*format.tool && !have_tool(format.tool)) continue;
    TempDir t;
    const fs::path archive = t / "in" / format.file;
    fs::create_directories(archive.parent_path());
    const std::string ext = archive.extension().string();
    if (ext == ".zip") write_zip(archive, kItems);
    if (ext == ".tar") write_tar(archive, kItems);
    if (ext == ".alz") write_alz(archive, kItems);
    if (ext == ".egg") write_egg(archive, kItems);
    if (ext == ".7z" || ext == ".iso") {
      ASSERT_TRUE(pack_tree(archive, kItems, format.tool));
    }

    // ISO 9660 names come back in upper case.
    const bool iso = ext == ".iso";
    fs::create_directories(t / "outside");
    fs::create_directories(t / "dest");
    fs::create_directory_symlink(t / "outside", t / "dest" / (iso ? "LDIR" : "ldir"));
    for (bool overwrite : {true, false}) {
      auto x = extract(archive, t / "dest", {}, overwrite);
      ASSERT_TRUE(x.result) << error_of(x);
      EXPECT_EQ(read_file(t / "dest" / (iso ? "OK.TXT" : "ok.txt")), "fine");
      EXPECT_GE(x.result->skipped, 2u);
      EXPECT_TRUE(fs::is_empty(t / "outside")) << "written through the link";
    }
  }
}

// The ZIP branch counts each of the three: two files and a folder entry whose way is the link.
TEST(HostileDestination, EntriesThroughALinkCountAsSkipped) {
  TempDir t;
  write_zip(t / "a.zip", kItems);
  fs::create_directories(t / "outside/sub");
  fs::create_directories(t / "dest");
  fs::create_directory_symlink(t / "outside", t / "dest/ldir");
  auto x = extract(t / "a.zip", t / "dest");
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 1u);
  EXPECT_EQ(x.result->skipped, 3u);
  EXPECT_TRUE(fs::is_empty(t / "outside/sub"));

  // A link deeper down is met too, and a link at the target itself is replaced, not followed.
  fs::remove(t / "dest/ldir");
  fs::create_directories(t / "dest/ldir");
  fs::create_directory_symlink(t / "outside", t / "dest/ldir/sub");
  write_file(t / "outside/secret.txt", "keep");
  fs::create_symlink(t / "outside/secret.txt", t / "dest/ldir/x.txt");
  auto deeper = extract(t / "a.zip", t / "dest");
  ASSERT_TRUE(deeper.result) << error_of(deeper);
  EXPECT_EQ(deeper.result->extracted, 2u);
  EXPECT_EQ(deeper.result->skipped, 2u);
  EXPECT_EQ(read_file(t / "dest/ldir/x.txt"), "evil");
  EXPECT_FALSE(fs::is_symlink(t / "dest/ldir/x.txt"));
  EXPECT_EQ(read_file(t / "outside/secret.txt"), "keep");
  EXPECT_FALSE(fs::exists(t / "outside/sub/y.txt"));
}

// An archive that holds an entry of its own name, extracted with overwrite into its own
// folder, is never written over while it is read: that entry counts as skipped.
TEST(HostileDestination, TheArchiveBeingReadIsNeverWrittenOver) {
  const char* files[] = {"self.zip", "self.tar", "self.alz", "self.egg"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    TempDir t;
    const fs::path archive = t / file;
    const std::vector<Item> items = {{"a.txt", "first"}, {file, "not the archive"}, {"b.txt", "last"}};
    const std::string ext = archive.extension().string();
    if (ext == ".zip") write_zip(archive, items);
    if (ext == ".tar") write_tar(archive, items);
    if (ext == ".alz") write_alz(archive, items);
    if (ext == ".egg") write_egg(archive, items);
    const std::string before = read_file(archive);
    auto x = extract(archive, t.path(), {}, true);
    ASSERT_TRUE(x.result) << error_of(x);
    EXPECT_EQ(x.result->extracted, 2u);
    EXPECT_EQ(x.result->skipped, 1u);
    EXPECT_EQ(read_file(archive), before);
    EXPECT_EQ(read_file(t / "b.txt"), "last");
  }
}

// Identity, not spelling: a single stream whose output name is a hard link to the stream itself.
TEST(HostileDestination, AHardLinkToTheArchiveIsTheArchive) {
  QLB_REQUIRE_TOOL("lz4");
  TempDir t;
  write_file(t / "src.txt", sample_data(5000, 1));
  ASSERT_EQ(run_shell("lz4 -q " + shell_quote(t / "src.txt") + " " + shell_quote(t / "notes.lz4")), 0);
  fs::create_hard_link(t / "notes.lz4", t / "notes");
  const std::string before = read_file(t / "notes.lz4");
  auto x = extract(t / "notes.lz4", t.path(), {}, true);
  ASSERT_TRUE(x.result) << error_of(x);
  EXPECT_EQ(x.result->extracted, 0u);
  EXPECT_EQ(x.result->skipped, 1u);
  EXPECT_EQ(read_file(t / "notes.lz4"), before);
}
