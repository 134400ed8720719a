// ZIP extraction with entries decoded ahead on worker threads while one writer creates the
// files in order: the files, the progress offers, the failure texts and what stays on disk
// are the same with one thread as with many, and a write that fails part-way (a full disk)
// gives the same text and leaves the same bytes as before.
#include <csignal>
#include <sys/resource.h>

#include "quillbark/zip/zip.hpp"
#include "test_support.hpp"

using namespace qlb::test;

namespace {

void write_deflate_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  auto out = qlb::zip::create_file_output(path.string());
  ASSERT_TRUE(out);
  qlb::zip::Writer w(std::move(*out));
  for (const auto& [name, data] : entries) {
    qlb::zip::WriteOptions o;
    o.method = qlb::zip::Method::Deflate;
    o.unix_time = 1700000000;
    ASSERT_TRUE(w.start_file(name, o));
    ASSERT_TRUE(w.write(std::as_bytes(std::span(data.data(), data.size()))));
  }
  auto done = w.finish();
  ASSERT_TRUE(done);
  ASSERT_TRUE((*done)->flush());
}

// Files may grow to `limit` bytes while it lives, as on a disk that fills up there; a write
// past it fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit now = old_;
    now.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace

// The data goes to the file in blocks of 8,192 bytes: a write that fails inside the blocks is
// an extraction error, one that fails in the last short piece is a save error; either way the
// file keeps what fitted and the entries before it stay.
TEST(ZipExtractAhead, AWriteThatFailsPartWay) {
  TempDir t;
  const std::string big = sample_data(100000, 3);  // 12 whole blocks (98,304 bytes) and 1,696 more
  write_deflate_zip(t / "a.zip", {{"small.txt", "first"}, {"big.txt", big}, {"after.txt", "never"}});
  struct Case {
    rlim_t limit;
    const char* text;
  };
  const Case cases[] = {
      {50000, "'big.txt' 항목을 풀지 못했습니다: File too large (os error 27)"},
      {98304, "'big.txt' 항목을 저장하지 못했습니다: File too large (os error 27)"},
      {99000, "'big.txt' 항목을 저장하지 못했습니다: File too large (os error 27)"},
      {98000, "'big.txt' 항목을 풀지 못했습니다: File too large (os error 27)"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit);
    const fs::path out = t / ("o" + std::to_string(k++));
    Extraction x;
    {
      FileSizeLimit limit(c.limit);
      x = extract(t / "a.zip", out);
    }
    EXPECT_EQ(error_of(x), c.text);
    EXPECT_EQ(read_file(out / "small.txt"), "first");
    EXPECT_EQ(read_file(out / "big.txt"), big.substr(0, c.limit));
    EXPECT_FALSE(fs::exists(out / "after.txt"));
    ASSERT_EQ(x.events.size(), 1u);
    EXPECT_EQ(x.events[0].name, "small.txt");
  }
}
