// Helpers every test suite needs: scratch folders, whole-file reads and writes, CRC-32,
// the fixture folder, and running the real tools through the shell.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qlb::test_support {

// A fresh folder under the system's temporary folder, removed with everything in it,
// also what a test made read-only.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "qlb-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
// Creates the parent folders first; replaces what was there.
void write_file(const std::filesystem::path& path, std::string_view bytes);

std::uint32_t crc32_of(std::string_view bytes);
// CRC-32 and size of a file read in pieces (some fixtures expand to hundreds of MB).
std::pair<std::uint32_t, std::uint64_t> file_crc_and_size(const std::filesystem::path& path);
// The modification time in seconds since 1970.
std::int64_t mtime_seconds(const std::filesystem::path& path);

// The fixture folder (QLB_FIXTURES), or none when it is not there.
std::optional<std::filesystem::path> fixtures_dir();
// The fixture folder as configured, for messages.
std::string fixtures_root();
// A file under the fixture folder, or an empty path when it is absent.
std::filesystem::path fixture(std::string_view relative);

bool have_tool(const std::string& name);
// Runs a shell command; its standard output and error go to `output` when given and are
// dropped otherwise. Returns the exit status (-1 when it did not exit normally).
int run_shell(const std::string& command, std::string* output = nullptr);
// The path in single quotes for the shell.
std::string shell_quote(const std::filesystem::path& path);

// Raw Deflate (no zlib or gzip wrapper) at level 6, as archivers store entries.
std::string raw_deflate(std::string_view data);

// One ustar record written by hand (header and padded data), for names no tool writes.
std::string ustar_record(const std::string& name, const std::string& data);

}  // namespace qlb::test_support

// The fixtures live in the repository, so a missing one is a failure, never a skip.
#define QLB_FIXTURE(var, rel)                                          \
  const std::filesystem::path var = ::qlb::test_support::fixture(rel); \
  if (var.empty()) GTEST_FAIL() << "fixture " << (rel) << " is missing from " << ::qlb::test_support::fixtures_root()
