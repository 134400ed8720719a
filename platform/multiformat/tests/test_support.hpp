// Helpers shared by the reader tests: a scratch folder, archives made by real
// tools, and whole-archive reads through the reader interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillbark/multiformat/reader.hpp"
#include "quillbark/testing/support.hpp"

namespace qlb::multiformat::testing {

namespace fs = std::filesystem;

using test_support::crc32_of;
using test_support::fixtures_dir;
using test_support::have_tool;
using test_support::read_file;
using test_support::TempDir;
using test_support::ustar_record;
using test_support::write_file;

// Runs a shell command in `dir`; true when it exits 0. Output goes to the test log only on failure.
bool run(const fs::path& dir, const std::string& command);

// Deterministic bytes: compressible text or noise.
std::string sample_text(std::size_t size, unsigned seed);
std::string sample_noise(std::size_t size, unsigned seed);

struct Entry {
  EntryHeader header;
  std::optional<std::string> data;  // files only
};

// Every entry in order; files are extracted, everything else skipped.
struct ReadResult {
  std::vector<Entry> entries;
  std::optional<std::string> error;  // the first error, where reading stopped
  std::string error_stage;           // "open", "next", "skip" or "extract"
};
ReadResult read_archive(const std::string& path, const ReaderOptions& options = {});
// Headers only, every entry's data skipped (what a listing does).
ReadResult list_archive(const std::string& path, const ReaderOptions& options = {});

// Files of a folder tree by relative path with '/' separators.
std::map<std::string, std::string> files_under(const fs::path& root);

}  // namespace qlb::multiformat::testing

// scripts/setup installs every tool the tests make archives with, so a missing one is a failure.
#define QLB_NEED_TOOL(name) \
  if (!::qlb::multiformat::testing::have_tool(name)) GTEST_FAIL() << (name) << " is not installed (scripts/setup installs it)"
