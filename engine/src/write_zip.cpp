#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compress_ahead.hpp"
#include "extraction_frame.hpp"
#include "gather_sources.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"
#include "quillbark/engine/archive.hpp"
#include "quillbark/zip/zip.hpp"
#include "write_zip_threads.hpp"

namespace qlb::engine {
namespace {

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
  auto gathered = gather(sources, threads);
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
      return std::unexpected(qlb::format("파일을 읽지 못했습니다 ({}): {}", path_text(entry.source), *prepared.open_error));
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
