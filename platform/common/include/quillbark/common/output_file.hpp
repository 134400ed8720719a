// The file an archive entry is written to: created with its parents, truncated, never
// written through a link at its path, and deleted again unless the entry was written in full.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace qlb {

class OutputFile {
 public:
  // Errors: "can't open destination file: {}".
  static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);
  OutputFile(OutputFile&& other) noexcept : path_(std::move(other.path_)), file_(other.file_) { other.file_ = nullptr; }
  OutputFile& operator=(OutputFile&&) = delete;
  // Deletes the file unless commit() succeeded; a failure to delete is ignored.
  ~OutputFile();

  std::expected<void, std::string> write(std::span<const std::uint8_t> data);
  // Sets the modification time when one is given, then closes the file and keeps it. A time
  // the file system cannot store is left unset: the file keeps its time of writing.
  std::expected<void, std::string> commit(std::optional<std::chrono::system_clock::time_point> modified);

 private:
  void set_modified(std::chrono::system_clock::time_point when);
  OutputFile(std::filesystem::path path, std::FILE* file) : path_(std::move(path)), file_(file) {}
  std::filesystem::path path_;
  std::FILE* file_;
  bool kept_ = false;
};

}  // namespace qlb
