// The multi-format reader as the engine drives it, with the engine's own options:
// the first input byte picks the file's extension, so the kind and with it the
// reader; the rest is the file. Every header is read and every entry extracted
// into memory, then, when anything spoke of encryption, once more with a password.
//
// Every kind of the name rule is in the list, so a reader that replaces a table
// row is fuzzed here without new code. Append new extensions at the end: corpus
// files name their kind by position.
#include <array>
#include <string_view>

#include "harness_support.hpp"
#include "quillbark/multiformat/reader.hpp"

namespace {

#ifdef QLB_FUZZ_LIBARCHIVE_ONLY
// The kinds whose rows stand on libarchive.
constexpr std::array<std::string_view, 15> kExtensions = {
    "7z", "rar", "zip", "tar", "tgz", "tbz", "tar.z", "txz", "tzst", "lzh", "cab", "gz", "bz2", "xz", "zst",
};
#else
constexpr std::array<std::string_view, 37> kExtensions = {
    "ace", "arc", "arj", "zoo", "sq",  "sqz", "z",   "gz",  "bz2", "xz",  "zst",   "ice", "pi9",
    "hyp", "ha",  "j",   "lzh", "zip", "rar", "7z",  "tar", "tgz", "tbz", "tar.z", "txz", "tzst",
    "uc2", "cab", "lzx", "lnx", "t64", "d64", "adf", "hdf", "img", "dms", "atr",
};
#endif

class CountingWriter final : public qlb::multiformat::EntryWriter {
 public:
  explicit CountingWriter(qlb::fuzz::OutputBudget& budget) : budget_(budget) {}
  std::expected<void, std::string> write(std::span<const char> bytes) override {
    if (!budget_.take(bytes.size())) return std::unexpected(std::string("output cap reached"));
    return {};
  }

 private:
  qlb::fuzz::OutputBudget& budget_;
};

bool speaks_of_encryption(std::string_view message) {
  return message.find("assword") != std::string_view::npos || message.find("ncrypt") != std::string_view::npos;
}

// One pass over the archive, skipping every entry's data (the listing) or extracting
// it (the extraction); true when a password may open more of it.
bool read_all(const std::string& path, const std::optional<std::string>& password, bool extract) {
  qlb::multiformat::ReaderOptions options;
  options.password = password;
  options.memory_limit = 536'870'912;
  options.verify_sizes = true;
  auto reader = qlb::multiformat::open_multi_format(path, options);
  if (!reader) return speaks_of_encryption(reader.error());
  qlb::fuzz::OutputBudget budget;
  bool encrypted = false;
  // A bound on headers keeps a reader that repeats one header from looking like a hang.
  for (int n = 0; n < 100'000; ++n) {
    auto next = (*reader)->next_entry();
    if (!next) return encrypted || speaks_of_encryption(next.error());
    if (!*next) break;
    encrypted = encrypted || (*next)->encrypted;
    if (!extract) {
      if (auto skipped = (*reader)->skip_entry(); !skipped) return encrypted || speaks_of_encryption(skipped.error());
      continue;
    }
    CountingWriter writer(budget);
    auto written = (*reader)->extract_entry(writer);
    if (!written && speaks_of_encryption(written.error())) encrypted = true;
  }
  return encrypted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  qlb::fuzz::empty_scratch_folder();
  const std::string_view ext = kExtensions[data[0] % kExtensions.size()];
  const auto path = qlb::fuzz::write_scratch_file("in." + std::string(ext), {data + 1, size - 1});
  const bool listed_encrypted = read_all(path.string(), std::nullopt, false);
  const bool encrypted = read_all(path.string(), std::nullopt, true) || listed_encrypted;
  if (encrypted) (void)read_all(path.string(), std::string(qlb::fuzz::kPassword), true);
  return 0;
}
