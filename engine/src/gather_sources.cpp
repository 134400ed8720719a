#include "gather_sources.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <sys/stat.h>

#include "quillbark/common/charset.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"

namespace qlb::engine {
namespace fs = std::filesystem;
namespace {

// Files per thread reading lengths: a stat takes a few microseconds and starting a thread about
// as long as a hundred of them, so below this many a thread would save little more than it costs.
constexpr std::size_t kFilesPerThread = 1024;

using TakenNames = std::unordered_set<std::string>;

// "stem (n).ext" for the first n from 2 that is free; the folder part never changes.
std::string unique_name(TakenNames& taken, const std::string& proposed) {
  if (taken.insert(proposed).second) return proposed;
  const std::size_t slash = proposed.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : proposed.substr(0, slash);
  const std::string component = slash == std::string::npos ? proposed : proposed.substr(slash + 1);
  std::string stem = component;
  std::optional<std::string> ext;
  const std::size_t dot = component.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    stem = component.substr(0, dot);
    ext = component.substr(dot + 1);
  }
  if (component.empty() || !charset::is_valid_utf8(stem)) stem = "file";
  for (int n = 2; n <= 9999; ++n) {
    std::string candidate = ext ? qlb::format("{} ({}).{}", stem, n, *ext) : qlb::format("{} ({})", stem, n);
    if (slash != std::string::npos) candidate = folder + "/" + candidate;
    if (taken.insert(candidate).second) return candidate;
  }
  // Every candidate is taken: the duplicate is refused when the writer starts it.
  return proposed;
}

// The entry's length and identity are read later, for all entries at once (see read_lengths),
// and its name made unique once all are in (see name_and_sort): both only matter when the
// whole gathering succeeds.
void add_file_entry(std::vector<SourceEntry>& entries, std::string source, std::string proposed) {
  entries.push_back({std::move(source), std::move(proposed)});
}

// One stat gives the length and the identity; the errors for what is no longer a file are the
// ones a length query gives.
int read_length(SourceEntry& e) {
  struct stat st{};
  if (::stat(e.source.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
  e.size = static_cast<std::uint64_t>(st.st_size);
  e.device = st.st_dev;
  e.inode = st.st_ino;
  return 0;
}

// Every entry's length, on several threads when there are many (each stat waits on the file
// system on its own); the failure is the first in gathering order, as if they were read one by one.
std::expected<void, std::string> read_lengths(std::vector<SourceEntry>& entries, std::size_t threads) {
  std::vector<int> errors(entries.size());
  auto read_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) errors[i] = read_length(entries[i]);
  };
  const std::size_t n = entries.size();
  const std::size_t parts = std::clamp<std::size_t>(n / kFilesPerThread, 1, std::max<std::size_t>(threads, 1));
  {
    std::vector<std::jthread> helpers;
    std::size_t own = 0;  // the parts left to this thread when no further one could be started
    for (std::size_t p = 1; p < parts; ++p) {
      try {
        helpers.emplace_back(read_range, p * n / parts, (p + 1) * n / parts);
      } catch (const std::system_error&) {
        own = p;
        break;
      }
    }
    read_range(0, n / parts);
    if (own) read_range(own * n / parts, n);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (errors[i] != 0)
      return std::unexpected(
          qlb::format("파일 정보를 읽지 못했습니다 ({}): {}", path_text(entries[i].source), os_error_text(errors[i])));
  return {};
}

// Step B's names, given in gathering order, then the entries sorted by name. When no two
// proposed names are equal none changes, so the taken names are only built when two clash.
void name_and_sort(std::vector<SourceEntry>& entries) {
  std::vector<std::size_t> order(entries.size());
  auto sort_by_name = [&] {
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].name < entries[b].name; });
  };
  sort_by_name();
  const bool clash = std::adjacent_find(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                       return entries[a].name == entries[b].name;
                     }) != order.end();
  if (clash) {
    TakenNames taken;
    taken.reserve(entries.size());
    for (auto& e : entries) e.name = unique_name(taken, e.name);
    sort_by_name();
  }
  std::vector<SourceEntry> sorted;
  sorted.reserve(entries.size());
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

bool ends_in_dot_component(const std::string& p) {
  fs::path path(p);
  auto last = path.filename().string();
  if (last.empty()) {
    // "dir/./" or "dir/../": look at the component before the trailing separator.
    last = path.parent_path().filename().string();
  }
  return last == "." || last == "..";
}

std::expected<void, std::string> gather_folder(std::vector<SourceEntry>& entries, const std::string& source) {
  fs::path start(source);
  if (ends_in_dot_component(source)) {
    // So that names begin with the folder's own name, never with "..".
    std::error_code ec;
    start = fs::absolute(start, ec).lexically_normal();
  }
  if (!start.has_filename() && start.has_relative_path()) start = start.parent_path();  // "photos/" is "photos"
  // Names are relative to the folder's parent; a root is its own base.
  const bool is_root = !start.has_relative_path();
  const fs::path base = is_root ? start : start.parent_path();
  // The walker names every item by the starting path, a separator and the names below it, so
  // below a folder that is no root an item's name is the folder's own name and that tail.
  const std::string& start_text = start.native();
  const std::string own_name = start.filename().native();

  std::error_code ec;
  auto walk_error = [](const fs::path& p, const std::error_code& e) {
    return qlb::format("폴더를 읽지 못했습니다: IO error for operation on {}: {}", path_text(p.native()),
                       os_error_text(e));
  };
  fs::recursive_directory_iterator it(start, fs::directory_options::none, ec);
  if (ec) return std::unexpected(walk_error(start, ec));
  for (fs::recursive_directory_iterator end; it != end;) {
    const fs::directory_entry& item = *it;
    std::error_code kind_ec;
    const bool is_link = item.is_symlink(kind_ec);
    const bool is_folder = !is_link && item.is_directory(kind_ec);
    // A FIFO, socket or device inside a folder is no file to pack: opening a FIFO would block forever.
    const bool is_file = !is_link && !is_folder && item.is_regular_file(kind_ec);
    if (is_file) {
      const std::string& full = item.path().native();
      std::string name;
      if (!is_root && full.size() > start_text.size() && full[start_text.size()] == '/' &&
          full.compare(0, start_text.size(), start_text) == 0) {
        name = charset::utf8_lossy(own_name + full.substr(start_text.size()));
      } else {
        const fs::path rel = base.empty() ? item.path() : item.path().lexically_relative(base);
        if (rel.empty() || *rel.begin() == ".." || rel.is_absolute())
          return std::unexpected(std::string("상대 경로를 만들지 못했습니다: prefix not found"));
        name = path_text(rel.native());
      }
      std::replace(name.begin(), name.end(), '\\', '/');
      add_file_entry(entries, full, std::move(name));
    }
    if (is_link) it.disable_recursion_pending();
    // A failed step drops the walker's state, and `item` with it: the path names the folder it failed on.
    const fs::path item_path = item.path();
    it.increment(ec);
    if (ec) return std::unexpected(walk_error(item_path, ec));
  }
  return {};
}

// The files of every source, in order, with their proposed names; the first failure of the
// walk ends it, after the entries found before it.
std::expected<void, std::string> walk_sources(std::vector<SourceEntry>& entries, const std::vector<std::string>& sources) {
  for (const auto& source : sources) {
    std::error_code ec;
    const auto status = fs::status(fs::path(source), ec);
    if (!ec && fs::is_regular_file(status)) {
      const fs::path p(source);
      std::string proposed = p.filename().string();
      if (proposed.empty() || !charset::is_valid_utf8(proposed)) proposed = "file";
      add_file_entry(entries, source, std::move(proposed));
    } else if (!ec && fs::is_directory(status)) {
      if (auto walked = gather_folder(entries, source); !walked) return walked;
    } else {
      return std::unexpected(qlb::format("'{}' 경로를 찾지 못했습니다.", source));
    }
  }
  return {};
}

}  // namespace

std::string path_text(const std::string& path) { return charset::utf8_lossy(path); }

std::expected<std::vector<SourceEntry>, std::string> gather(const std::vector<std::string>& sources,
                                                            std::size_t threads) {
  std::vector<SourceEntry> entries;
  auto walked = walk_sources(entries, sources);
  // A length that cannot be read comes before the walk's own failure, which ended it later.
  if (auto lengths = read_lengths(entries, threads); !lengths) return std::unexpected(lengths.error());
  if (!walked) return std::unexpected(walked.error());
  name_and_sort(entries);
  return entries;
}

}  // namespace qlb::engine
