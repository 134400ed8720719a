#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compress_ahead.hpp"
#include "extraction_frame.hpp"
#include "quillbark/common/charset.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"
#include "quillbark/engine/archive.hpp"
#include "quillbark/zip/zip.hpp"
#include "write_zip_threads.hpp"

namespace qlb::engine {
namespace fs = std::filesystem;
namespace {

struct SourceEntry {
  std::string source;  // as text: a path object keeps each of its components apart, per entry
  std::string name;
  std::uint64_t size = 0;
  dev_t device = 0;  // the file's identity, to know the output again if it was gathered
  ino_t inode = 0;
};

using TakenNames = std::unordered_set<std::string>;

std::string path_text(const fs::path& p) { return charset::utf8_lossy(p.string()); }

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

std::expected<void, std::string> add_file_entry(std::vector<SourceEntry>& entries, TakenNames& taken,
                                                const fs::path& source, const std::string& proposed) {
  // One stat gives the length and the identity; the errors for what is no longer a file are the
  // ones a length query gives.
  struct stat st{};
  int error = ::stat(source.c_str(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
  if (error != 0)
    return std::unexpected(qlb::format("파일 정보를 읽지 못했습니다 ({}): {}", path_text(source), os_error_text(error)));
  entries.push_back({source.native(), unique_name(taken, proposed), static_cast<std::uint64_t>(st.st_size), st.st_dev, st.st_ino});
  return {};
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

std::expected<void, std::string> gather_folder(std::vector<SourceEntry>& entries, TakenNames& taken,
                                               const std::string& source) {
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

  std::error_code ec;
  auto walk_error = [](const fs::path& p, const std::error_code& e) {
    return qlb::format("폴더를 읽지 못했습니다: IO error for operation on {}: {}", path_text(p), os_error_text(e));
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
      const fs::path rel = base.empty() ? item.path() : item.path().lexically_relative(base);
      if (rel.empty() || *rel.begin() == ".." || rel.is_absolute())
        return std::unexpected(std::string("상대 경로를 만들지 못했습니다: prefix not found"));
      std::string name = path_text(rel);
      std::replace(name.begin(), name.end(), '\\', '/');
      if (auto added = add_file_entry(entries, taken, item.path(), name); !added) return added;
    }
    if (is_link) it.disable_recursion_pending();
    // A failed step drops the walker's state, and `item` with it: the path names the folder it failed on.
    const fs::path item_path = item.path();
    it.increment(ec);
    if (ec) return std::unexpected(walk_error(item_path, ec));
  }
  return {};
}

std::expected<std::vector<SourceEntry>, std::string> gather(const std::vector<std::string>& sources) {
  std::vector<SourceEntry> entries;
  TakenNames taken;
  for (const auto& source : sources) {
    std::error_code ec;
    const auto status = fs::status(fs::path(source), ec);
    if (!ec && fs::is_regular_file(status)) {
      const fs::path p(source);
      std::string proposed = p.filename().string();
      if (proposed.empty() || !charset::is_valid_utf8(proposed)) proposed = "file";
      if (auto added = add_file_entry(entries, taken, p, proposed); !added) return std::unexpected(added.error());
    } else if (!ec && fs::is_directory(status)) {
      if (auto walked = gather_folder(entries, taken, source); !walked) return std::unexpected(walked.error());
    } else {
      return std::unexpected(qlb::format("'{}' 경로를 찾지 못했습니다.", source));
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SourceEntry& a, const SourceEntry& b) { return a.name < b.name; });
  return entries;
}

std::optional<std::string> output_is_a_source(const std::vector<std::string>& sources, const std::string& output) {
  struct stat out_id{};
  if (::stat(output.c_str(), &out_id) != 0 || !S_ISREG(out_id.st_mode)) return std::nullopt;
  for (const auto& source : sources) {
    struct stat id{};
    if (::stat(source.c_str(), &id) == 0 && id.st_dev == out_id.st_dev && id.st_ino == out_id.st_ino)
      return qlb::format("저장할 파일을 만들지 못했습니다: '{}'은(는) 압축할 원본 파일입니다", output);
  }
  return std::nullopt;
}

// The final flush of the archive failed; the text carries the system's error.
std::string zip_save_error(std::string_view system_error) {
  return qlb::format("ZIP 파일을 저장하지 못했습니다: {}", system_error);
}

// The pieces of an entry too large to compress whole, from the first (in `prepared`) to the
// last, in order; the failure is the error's detail, as for a whole entry.
std::expected<void, std::string> write_pieces(zip::Writer& writer, CompressAhead& ahead, PreparedEntry& prepared,
                                              int deflate_level) {
  for (;;) {
    if (prepared.compress_error) return std::unexpected(qlb::format("i/o error: {}", *prepared.compress_error));
    auto w = deflate_level > 0 ? writer.write_deflated_piece(prepared.compressed, prepared.crc, prepared.length)
                               : writer.write(prepared.data);
    if (!w) return w;
    if (prepared.read_error) return std::unexpected(*prepared.read_error);
    if (prepared.last_piece) return {};
    ahead.give_back(std::move(prepared));
    prepared = ahead.take();
  }
}

}  // namespace

std::expected<CreateResult, std::string> write_zip(host::AppRef app, std::vector<std::string> sources,
                                                   std::string output, std::int32_t level,
                                                   std::optional<std::string> password) {
  return write_zip_on_threads(app, std::move(sources), std::move(output), level, std::move(password),
                              std::max(1u, std::thread::hardware_concurrency()));
}

std::expected<CreateResult, std::string> write_zip_on_threads(host::AppRef app, std::vector<std::string> sources,
                                                              std::string output, std::int32_t level,
                                                              std::optional<std::string> password,
                                                              std::size_t threads) {
  auto gathered = gather(sources);
  if (!gathered) return std::unexpected(gathered.error());
  if (gathered->empty()) return std::unexpected(std::string("압축할 파일이 없습니다."));
  // Creating the output truncates it: an output that is one of the given files (by identity,
  // whatever links or ".." spell it) would be emptied before it is read, and the user's only
  // copy lost. Refused before anything is created.
  if (auto same = output_is_a_source(sources, output); same) return std::unexpected(*same);

  auto out = zip::create_file_output(output);
  if (!out) return std::unexpected(qlb::format("저장할 파일을 만들지 못했습니다: {}", os_error_text(out.error())));
  // An output inside a source folder was gathered as an entry; packing it would read the archive being written.
  std::vector<SourceEntry> entries;
  entries.reserve(gathered->size());
  struct stat out_id{};
  const bool have_id = ::stat(output.c_str(), &out_id) == 0;
  for (auto& e : *gathered) {
    if (have_id && e.device == out_id.st_dev && e.inode == out_id.st_ino) continue;
    entries.push_back(std::move(e));
  }

  const std::uint64_t total = entries.size();
  std::uint64_t bytes_total = 0;
  for (const auto& e : entries) bytes_total = saturating_add(bytes_total, e.size);
  zip::Writer writer(std::move(*out));

  ProgressThrottle throttle;
  std::uint64_t current = 0, bytes_done = 0;
  const bool encrypt = password && !password->empty();
  const int deflate_level = level <= 0 ? 0 : level > 9 ? 9 : level;
  std::vector<AheadSource> ahead_sources;
  ahead_sources.reserve(entries.size());
  for (const auto& e : entries) ahead_sources.push_back({e.source, e.size});
  CompressAhead ahead(ahead_sources, deflate_level, encrypt ? password : std::nullopt, threads);

  for (const auto& entry : entries) {
    zip::WriteOptions options;
    options.method = level <= 0 ? zip::Method::Stored : zip::Method::Deflate;
    options.level = level > 9 ? 9 : level;
    options.unix_time =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    options.unix_permissions = 0644;
    options.large_file = false;
    if (encrypt) options.aes256_password = *password;

    PreparedEntry prepared = ahead.take();
    auto started = prepared.aes ? writer.start_file(entry.name, options, std::move(*prepared.aes))
                                : writer.start_file(entry.name, options);
    if (!started)
      return std::unexpected(qlb::format("'{}' 항목을 추가하지 못했습니다: {}", entry.name, started.error()));
    if (prepared.open_error)
      return std::unexpected(qlb::format("파일을 읽지 못했습니다 ({}): {}", path_text(fs::path(entry.source)), *prepared.open_error));
    ++current;
    auto compress_failed = [&](const std::string& detail) {
      return std::unexpected(qlb::format("'{}' 항목을 압축하지 못했습니다: {}", entry.name, detail));
    };
    if (prepared.piece) {
      if (auto written = write_pieces(writer, ahead, prepared, deflate_level); !written)
        return compress_failed(written.error());
    } else if (prepared.compress_error) {
      return compress_failed(qlb::format("i/o error: {}", *prepared.compress_error));
    } else if (prepared.sealed) {
      if (auto w = writer.write_encrypted(prepared.deflated ? prepared.compressed : prepared.data, prepared.length); !w)
        return compress_failed(w.error());
    } else if (prepared.deflated) {
      if (auto w = writer.write_deflated(prepared.compressed, prepared.crc, prepared.length); !w)
        return compress_failed(w.error());
    } else if (!prepared.data.empty()) {
      if (auto w = writer.write(prepared.data); !w) return compress_failed(w.error());
    }
    if (prepared.read_error) return compress_failed(*prepared.read_error);
    ahead.give_back(std::move(prepared));
    bytes_done = saturating_add(bytes_done, entry.size);
    throttle.offer(app, "create", current, total, entry.name, bytes_done, bytes_total);
  }

  auto finished = writer.finish();
  if (!finished) return std::unexpected(qlb::format("ZIP 파일을 마무리하지 못했습니다: {}", finished.error()));
  // After a failed flush the output tries once more as it is dropped; the file keeps what reached it.
  if (auto flushed = (*finished)->flush(); !flushed) return std::unexpected(zip_save_error(flushed.error()));
  return CreateResult{total, bytes_done, std::move(output)};
}

}  // namespace qlb::engine
