// Helpers for engine tests: temporary folders, files, real archivers, recorded events.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillbark/engine/archive.hpp"
#include "quillbark/engine/progress.hpp"
#include "quillbark/host/recording_app.hpp"
#include "quillbark/testing/support.hpp"

namespace qlb::test {

namespace fs = std::filesystem;

using test_support::fixture;
using test_support::have_tool;
using test_support::mtime_seconds;
using test_support::read_file;
using test_support::run_shell;
using test_support::shell_quote;
using test_support::TempDir;
using test_support::ustar_record;
using test_support::write_file;

// Deterministic bytes: mostly compressible text with some noise.
std::string sample_data(std::size_t size, unsigned seed);

// Every regular file under `root`, relative path -> content.
std::vector<std::pair<std::string, std::string>> tree_files(const fs::path& root);

struct Extraction {
  std::expected<engine::ExtractResult, std::string> result;
  std::vector<engine::ProgressEvent> events;
};
Extraction extract(const fs::path& archive, const fs::path& out, std::vector<std::uint64_t> indices = {},
                   bool overwrite = true, std::optional<std::string> password = std::nullopt);

engine::ProgressEvent parse_progress(const std::string& json);
// The error text, or "<ok>" when the extraction succeeded.
inline std::string error_of(const Extraction& x) { return x.result ? std::string("<ok>") : x.result.error(); }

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

#define QLB_REQUIRE_TOOL(name) \
  if (!::qlb::test::have_tool(name)) GTEST_SKIP() << name << " is not installed"

}  // namespace qlb::test
