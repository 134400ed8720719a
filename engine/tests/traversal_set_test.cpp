// The traversal set of the most careful tools, in every format we can write or build:
// names that climb out, absolute, drive and share paths, NUL and ':' inside names,
// 5,000-byte names, 10,000-deep folders, a link entry and then a file through it, and
// links to /etc/passwd. Extracted into a destination beside a sentinel folder, they
// change nothing outside the destination, whatever the run answers.
#include "alz_writer.hpp"
#include "egg_writer.hpp"
#include "quillbark/zip/zip.hpp"
#include "test_support.hpp"

using namespace qlb::test;

namespace {

std::vector<std::string> hostile_names(const fs::path& sentinel) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "d/";
  return {"../up.txt", sentinel.string() + "/abs.txt", "C:\\drive.txt", "\\\\server\\share\\unc.txt",
          "a/../../up2.txt", "x/D:evil.txt", "notes.txt:stream", "..\\win-up.txt",
          std::string("nul\0/../../nul-up.txt", 21), "ok.txt",
          // Names no file system here can hold end the run with an error: they come last.
          std::string(5000, 'L') + ".txt", deep + "deep.txt"};
}

// Every path under `root` (folders included), relative, with the file contents.
std::vector<std::string> snapshot(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == "dest") {
      it.disable_recursion_pending();
      continue;
    }
    std::string line = fs::relative(it->path(), root).string();
    if (it->is_regular_file()) line += "=" + read_file(it->path());
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void write_raw_zip(const fs::path& path, const std::vector<std::string>& names) {
  auto out = qlb::zip::create_file_output(path.string());
  ASSERT_TRUE(out);
  qlb::zip::Writer w(std::move(*out));
  for (const auto& name : names) {
    qlb::zip::WriteOptions o;
    o.method = qlb::zip::Method::Stored;
    if (!w.start_file(name, o)) continue;  // the writer refuses what the format cannot hold
    const std::string data = name == "ok.txt" ? "fine" : "evil";
    ASSERT_TRUE(w.write(std::as_bytes(std::span(data.data(), data.size()))));
  }
  ASSERT_TRUE(w.finish());
}

}  // namespace

TEST(TraversalSet, NothingOutsideTheDestinationChanges) {
  TempDir t;
  const fs::path sentinel = t / "sentinel";
  fs::create_directories(sentinel);
  write_file(sentinel / "keep.txt", "kept");
  const fs::path archives = t / "archives";
  fs::create_directories(archives);
  const auto names = hostile_names(sentinel);

  std::vector<fs::path> made;
  write_raw_zip(archives / "writer.zip", names);
  made.push_back(archives / "writer.zip");
  {
    std::vector<qlb::alz::testing::FileSpec> alz;
    std::vector<qlb::egg::testing::FileSpec> egg;
    for (const auto& n : names) {
      alz.push_back({n, n == "ok.txt" ? "fine" : "evil"});
      egg.push_back({n, n == "ok.txt" ? "fine" : "evil"});
    }
    write_file(archives / "set.alz", qlb::alz::testing::archive(alz));
    write_file(archives / "set.egg", qlb::egg::testing::archive(egg));
    made.push_back(archives / "set.alz");
    made.push_back(archives / "set.egg");
  }
  if (have_tool("python3")) {
    const fs::path script = fs::path(std::getenv("QLB_SOURCE_DIR") ? std::getenv("QLB_SOURCE_DIR") : ".") /
                            "engine/tests/data/traversal_set.py";
    ASSERT_EQ(run_shell("python3 " + shell_quote(script) + " " + shell_quote(archives) + " " + shell_quote(sentinel)), 0);
    made.push_back(archives / "set.zip");
    made.push_back(archives / "set.tar");
    if (have_tool("bsdtar")) {
      // The same set behind gzip, xz and zstd, read through their filters.
      for (const char* ext : {"tgz", "txz", "tzst"}) {
        const std::string flag = std::string(ext) == "tgz" ? "-z" : std::string(ext) == "txz" ? "-J" : "--zstd";
        const fs::path out = archives / (std::string("set.") + ext);
        ASSERT_EQ(run_shell("bsdtar -c " + flag + " -f " + shell_quote(out) + " @" + shell_quote(archives / "set.tar")), 0);
        made.push_back(out);
      }
    }
  }
  if (have_tool("7zz")) {
    // 7-Zip packs what a folder on disk can hold: a link to the sentinel and a file through
    // it, ':' in a name, a deep tree, and names made absolute by -spf.
    const fs::path tree = t / "tree";
    fs::create_directories(tree / "ln_dir");
    write_file(tree / "ok.txt", "fine");
    write_file(tree / "notes.txt:stream", "evil");
    fs::path deep = tree;
    for (int i = 0; i < 100; ++i) deep /= "d";
    write_file(deep / "deep.txt", "evil");
    write_file(tree / "ln_dir/through.txt", "evil");
    ASSERT_EQ(run_shell("cd " + shell_quote(tree) + " && 7zz a -bd -snl " + shell_quote(archives / "set.7z") +
                        " ok.txt notes.txt:stream d ln_dir >/dev/null"), 0);
    fs::remove_all(tree / "ln_dir");
    fs::create_directory_symlink(sentinel, tree / "ln_dir");
    // The archive names the link first, then the file through it: rename in the archive.
    ASSERT_EQ(run_shell("cd " + shell_quote(tree) + " && 7zz a -bd -snl " + shell_quote(archives / "link.7z") +
                        " ln_dir >/dev/null && 7zz a -bd -spf " + shell_quote(archives / "link.7z") + " " +
                        shell_quote(sentinel / "keep.txt") + " >/dev/null"), 0);
    fs::remove(tree / "ln_dir");
    fs::remove_all(tree);
    made.push_back(archives / "set.7z");
    made.push_back(archives / "link.7z");
  }

  const std::string passwd = read_file("/etc/passwd");
  const auto before = snapshot(t.path());
  for (const fs::path& archive : made) {
    for (bool overwrite : {true, false}) {
      SCOPED_TRACE(archive.filename().string() + (overwrite ? " overwrite" : " keep"));
      auto x = extract(archive, t / "dest", {}, overwrite);
      EXPECT_EQ(snapshot(t.path()), before) << error_of(x);
      EXPECT_EQ(read_file("/etc/passwd"), passwd);
      EXPECT_EQ(read_file(sentinel / "keep.txt"), "kept");
      if (x.result) {
        EXPECT_GE(x.result->skipped, 1u);
      }
      // Listing never writes anything either.
      (void)qlb::engine::list_archive(archive.string(), std::nullopt);
    }
    fs::remove_all(t / "dest");
  }
  EXPECT_GE(made.size(), 3u);
}
