// Archive paths an attacker can hand over: a FIFO named like an archive (which would block
// the first read forever) and a path with a NUL inside (one file for the system, another
// reader for the name).
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "test_support.hpp"

using namespace qlb::test;

namespace {

// Runs `work` on a thread of its own; when it is still blocked after five seconds the FIFO
// is opened for writing once, which ends the read, so the test fails instead of hanging.
template <typename Work>
auto within_seconds(const fs::path& fifo, Work work) -> std::optional<decltype(work())> {
  std::packaged_task<decltype(work())()> task(work);
  auto done = task.get_future();
  std::thread(std::move(task)).detach();
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return done.get();
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
  done.wait();
  return std::nullopt;
}

}  // namespace

TEST(HostilePaths, AFifoNamedLikeAnArchiveIsRefusedWithoutBlocking) {
  for (const char* name : {"pipe.zip", "pipe.tar", "pipe.egg", "pipe.alz", "pipe.iso", "pipe.lzma"}) {
    SCOPED_TRACE(name);
    TempDir t;
    ASSERT_EQ(::mkfifo((t / name).c_str(), 0600), 0);
    auto listing = within_seconds(t / name, [&] { return qlb::engine::list_archive((t / name).string(), std::nullopt); });
    ASSERT_TRUE(listing) << "open_archive blocked on the FIFO";
    ASSERT_FALSE(*listing);
    EXPECT_EQ(listing->error(), "파일을 열지 못했습니다: not a regular file");
    auto x = within_seconds(t / name, [&] { return extract(t / name, t / "out"); });
    ASSERT_TRUE(x) << "extract_archive blocked on the FIFO";
    EXPECT_EQ(error_of(*x), "파일을 열지 못했습니다: not a regular file");
    EXPECT_FALSE(fs::exists(t / "out"));
  }
  // A folder named like an archive is no archive either.
  TempDir t;
  fs::create_directories(t / "folder.zip");
  EXPECT_EQ(qlb::engine::list_archive((t / "folder.zip").string(), std::nullopt).error(),
            "파일을 열지 못했습니다: not a regular file");
}

TEST(HostilePaths, APathHoldingNulIsRefused) {
  TempDir t;
  write_file(t / "good.zip", "");
  const std::string path = (t / "good.zip").string() + std::string("\0.tar", 5);
  auto listing = qlb::engine::list_archive(path, std::nullopt);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), "파일을 열지 못했습니다: the path holds a NUL character");
  auto x = qlb::engine::run_extraction(nullptr, path, (t / "out").string(), {}, true, std::nullopt);
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error(), listing.error());
  EXPECT_FALSE(fs::exists(t / "out"));
}

// A FIFO inside a folder being packed is left out instead of blocking the packing.
TEST(HostilePaths, AFifoInsideASourceFolderIsNotPacked) {
  TempDir t;
  write_file(t / "src/a.txt", "a");
  ASSERT_EQ(::mkfifo((t / "src/pipe").c_str(), 0600), 0);
  auto app = std::make_shared<qlb::host::RecordingApp>();
  auto made = within_seconds(t / "src/pipe", [&] {
    return qlb::engine::write_zip(app, {(t / "src").string()}, (t / "out.zip").string(), 6, std::nullopt);
  });
  ASSERT_TRUE(made) << "create_archive blocked on the FIFO";
  ASSERT_TRUE(*made) << made->error();
  EXPECT_EQ((*made)->entries, 1u);
}
