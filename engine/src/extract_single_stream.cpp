/*
 * Decodes one compressed stream (an LZ4 frame, Brotli or LZMA) from the archive file into a single
 * output file whose name comes from the source path. The run checks the selection, prepares the
 * destination and checks whether the target may be written. Only then does it open the source and
 * create the target. SourceFile owns the source descriptor and feeds raw bytes to a DecodedReader,
 * whose output goes through a fixed buffer into the TargetFile. Exactly one progress event is
 * sent, after the final flush.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "branches.hpp"
#include "destination.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/common/os_error.hpp"
#include "quillbark/engine/formats.hpp"
#include "quillbark/streams/single_stream.hpp"
#include "single_stream_name.hpp"

namespace qlb::engine {
namespace {

std::string lz4_error(std::string_view error) { return qlb::format("LZ4 압축을 풀지 못했습니다: {}", error); }
std::string brotli_error(std::string_view error) { return qlb::format("Brotli 압축을 풀지 못했습니다: {}", error); }
std::string lzma_error(std::string_view error) { return qlb::format("LZMA 압축을 풀지 못했습니다: {}", error); }
std::string file_save_error(const std::filesystem::path& target, std::string_view error) {
  return qlb::format("파일을 저장하지 못했습니다 ({}): {}", display_path(target), error);
}

// Gives a failure text that names the format; the final return covers a kind value outside the
// three cases.
std::string decode_error(StreamKind kind, std::string_view error) {
  switch (kind) {
    case StreamKind::Lz4Frame: return lz4_error(error);
    case StreamKind::Brotli: return brotli_error(error);
    case StreamKind::Lzma: return lzma_error(error);
  }
  return std::string(error);
}

// Any kind value outside the three cases falls back to Lz4Frame.
streams::StreamKind decoder_kind(StreamKind kind) {
  switch (kind) {
    case StreamKind::Lz4Frame: return streams::StreamKind::Lz4Frame;
    case StreamKind::Brotli: return streams::StreamKind::Brotli;
    case StreamKind::Lzma: return streams::StreamKind::Lzma;
  }
  return streams::StreamKind::Lz4Frame;
}

// The archive file, read sequentially; closed when the run ends.
class SourceFile {
 public:
  explicit SourceFile(int fd) : fd_(fd) {}
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile() { ::close(fd_); }

  // Retries reads that a signal interrupts (EINTR); a return of 0 marks the end of the file for
  // the decoder.
  std::expected<std::size_t, std::string> read(std::span<std::byte> out) {
    for (;;) {
      const ssize_t n = ::read(fd_, out.data(), out.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_os_error_text());
    }
  }

 private:
  int fd_;
};

// One entry skipped, nothing extracted and zero bytes: the result of every run that writes
// nothing.
ExtractResult skipped_result() { return {0, 1, 0}; }

}  // namespace

std::expected<ExtractResult, std::string> extract_single_stream(ExtractionRequest& req, StreamKind kind) {
  // One entry at position 0: a selection without it wants nothing, and nothing is created.
  if (!req.indices.empty() && std::find(req.indices.begin(), req.indices.end(), 0) == req.indices.end())
    return skipped_result();
  auto destination = Destination::prepare(req.output_dir, req.path);
  if (!destination) return std::unexpected(destination.error());

  const std::string name = single_stream_output_name(req.path);
  auto relative = safe_relative_path(name);
  // A name that safe_relative_path refuses counts as skipped, not as an error.
  if (!relative) return skipped_result();
  const auto target = destination->target_path(*relative);
  // An existing target that may not be overwritten is skipped before the source is opened.
  if (!may_write(destination->look(*relative), req.overwrite)) return skipped_result();

  int fd;
  do {
    fd = ::open(req.path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(file_open_error(std::error_code(errno, std::system_category())));
  // The source is opened before create_file, so an unreadable source leaves no empty output file
  // behind.
  SourceFile source(fd);
  auto created = destination->create_file(*relative);
  if (!created) return std::unexpected(created.error());
  // An empty value means the destination declined to create the file.
  if (!*created) return skipped_result();
  auto& file = *created;

  // The decoder pulls compressed bytes through this lambda, so source must outlive decoded, which
  // the declaration order ensures.
  streams::DecodedReader decoded(decoder_kind(kind), [&source](std::span<std::byte> out) { return source.read(out); });
  std::vector<std::byte> buffer(kCopyBufferSize);
  for (;;) {
    auto n = decoded.read(buffer);
    if (!n) {
      (void)file->flush();  // best effort: the partial output stays
      return std::unexpected(decode_error(kind, n.error()));
    }
    // Zero decoded bytes means the stream has ended.
    if (*n == 0) break;
    if (auto w = file->write(buffer.data(), *n); !w) {
      (void)file->flush();
      return std::unexpected(decode_error(kind, w.error()));
    }
  }
  // A failure in the final flush is reported with the target's path.
  if (auto f = file->flush(); !f) return std::unexpected(file_save_error(target, f.error()));

  // The size is known only now, so the run's one event comes after the file is complete.
  const std::uint64_t size = file->size();
  emit_progress(req.app, "extract", 1, 1, name, size, 0);
  // Closing comes after size(), which calls fstat on the still-open descriptor.
  file->close();
  return ExtractResult{1, 0, size};
}

}  // namespace qlb::engine
