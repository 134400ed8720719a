// libarchive does the decoding; this adds what it leaves undone: names that are
// always UTF-8, entry kinds in our terms, decoder errors on encrypted entries that
// say the entry is encrypted (instead of a bare complaint about ciphertext), and a check that each entry's data is as long as its header says.
// A single compressed file loses exactly one layer of compression, as every peer
// tool does: bidding would peel a .xz found inside the .xz as well.
#include "libarchive_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <utility>

#include "quillbark/common/charset.hpp"
#include "quillbark/common/format.hpp"
#include "filter_source.hpp"
#include "gzip_source.hpp"
#include "kept_stream.hpp"
#include "replay_source.hpp"
#include "xz_source.hpp"
#include "quillbark/common/os_error.hpp"
#include "quillbark/common/password_message.hpp"
#include "utf8_locale.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;  // large sequential reads of the archive file
constexpr std::size_t kDataChunk = 64 * 1024;
constexpr std::uint64_t kMaxHeaderRetries = std::uint64_t{1} << 24;  // 8 GiB of damaged 512-byte blocks
// What may follow a TAR's last header before its stream ends: the end blocks and the
// padding of its last record (10 KiB by default), with room to spare.
constexpr std::size_t kKeptTail = 1u << 20;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string error_of(archive* a) {
  const char* message = archive_error_string(a);
  return message && *message ? std::string(message) : std::string("unknown archive error");
}

struct FilterInfo {
  int code;
  const char* name;
};

// The first bytes each filter's data starts with. The filter is appended without
// libarchive's bidding (which would also take an inner layer), so the promise of
// the name is checked here instead.
bool starts_with_magic(int fd, Filter filter) {
  unsigned char head[6] = {};
  ssize_t got = pread(fd, head, sizeof head, 0);
  if (got < 0) return false;
  auto is = [&](std::initializer_list<unsigned char> magic) {
    return static_cast<std::size_t>(got) >= magic.size() && std::equal(magic.begin(), magic.end(), head);
  };
  switch (filter) {
    case Filter::Bzip2: return is({'B', 'Z', 'h'});
    case Filter::Xz: return is({0xFD, '7', 'z', 'X', 'Z', 0x00});
    // A frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F) in front of one.
    case Filter::Zstd: return is({0x28, 0xB5, 0x2F, 0xFD}) || (got >= 4 && (head[0] & 0xF0) == 0x50 && head[1] == 0x2A &&
                                                              head[2] == 0x4D && head[3] == 0x18);
    default: return true;
  }
}

FilterInfo filter_info(Filter filter) {
  switch (filter) {
    case Filter::None: return {ARCHIVE_FILTER_NONE, "uncompressed"};
    case Filter::Gzip: return {ARCHIVE_FILTER_GZIP, "gzip"};
    case Filter::Bzip2: return {ARCHIVE_FILTER_BZIP2, "bzip2"};
    case Filter::Xz: return {ARCHIVE_FILTER_XZ, "xz"};
    case Filter::Zstd: return {ARCHIVE_FILTER_ZSTD, "Zstandard"};
    case Filter::Compress: return {ARCHIVE_FILTER_COMPRESS, "compress"};
  }
  return {ARCHIVE_FILTER_NONE, "uncompressed"};
}

int enable_filter(archive* a, Filter filter);

int enable_format(archive* a, LibarchiveFormat format) {
  switch (format.container) {
    case Container::Tar: archive_read_support_format_tar(a); break;
    case Container::Cab: archive_read_support_format_cab(a); break;
    case Container::Zip: archive_read_support_format_zip(a); break;
    case Container::Raw:
      archive_read_support_format_raw(a);
      // The raw format refuses empty data; an empty stream is one empty file.
      archive_read_support_format_empty(a);
      break;
  }
  return enable_filter(a, format.filter);
}

int enable_filter(archive* a, Filter filter) {
  switch (filter) {
    case Filter::None: break;
    case Filter::Gzip: break;  // decoded by GzipSource, which checks what libarchive would not
    case Filter::Xz: break;    // decoded by XzSource, under the memory limit
    // Appended rather than bid for, so exactly one layer comes off.
    case Filter::Bzip2:
    case Filter::Zstd: return archive_read_append_filter(a, filter_info(filter).code);
    // The compress filter reads its header when appended, before there is data to
    // read; it is left to bidding (TAR.Z only: a single .Z has a reader of its own).
    case Filter::Compress: archive_read_support_filter_compress(a); break;
  }
  return ARCHIVE_OK;
}


std::string entry_name(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry); utf8 && charset::is_valid_utf8(utf8)) return utf8;
  // Formats that store bytes without naming a charset (TAR, LHA, CAB): the name
  // is UTF-8 when it decodes as such, else taken for the Korean code page.
  if (const char* raw = archive_entry_pathname(entry)) {
    std::string_view bytes(raw);
    return charset::is_valid_utf8(bytes) ? std::string(bytes) : charset::euc_kr_to_utf8(bytes);
  }
  return {};
}

EntryKind kind_of(archive_entry* entry) {
  if (archive_entry_hardlink(entry)) return EntryKind::Link;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return EntryKind::File;
    case AE_IFDIR: return EntryKind::Folder;
    case AE_IFLNK: return EntryKind::Link;
    case AE_IFCHR:
    case AE_IFBLK:
    case AE_IFIFO: return EntryKind::Device;
    // A Unix mode without file-type bits (written by a tool that stores only the
    // permissions) is a regular file.
    case 0: return EntryKind::File;
    default: return EntryKind::Other;  // sockets
  }
}

// The raw format's one entry is named after the file: data.gz holds "data".
std::string file_stem(std::string_view path) {
  std::string name = file_name_of(path).value_or("data");
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

class LibarchiveReader final : public FormatReader {
 public:
  LibarchiveReader(FileHandle file, std::unique_ptr<DecodedSource> decoded, ArchivePtr handle, const OpenRequest& request,
                   LibarchiveFormat format, std::uint64_t file_length)
      : file_(std::move(file)),
        decoded_(std::move(decoded)),
        archive_(std::move(handle)),
        format_(format),
        entry_size_limit_(request.options.entry_size_limit),
        verify_sizes_(request.options.verify_sizes),
        stem_(format.container == Container::Raw ? file_stem(request.path) : std::string()),
        file_length_(file_length),
        chunk_(std::make_unique<char[]>(kDataChunk)) {}

  // Reads the first header now, so that an archive that is damaged, of another
  // format or encrypted throughout fails when it is opened.
  std::expected<void, std::string> read_first_header() {
    auto first = read_header();
    if (!first) return std::unexpected(std::move(first.error()));
    prefetched_ = std::move(*first);
    return {};
  }

  std::expected<std::optional<EntryHeader>, std::string> next_entry() override {
    if (prefetched_) {
      auto header = std::move(*prefetched_);
      prefetched_.reset();
      return header;
    }
    return read_header();
  }

  std::expected<void, std::string> skip_entry() override {
    if (!has_current_ || data_done_) return {};
    if (empty_stream_) {
      data_done_ = true;
      return {};
    }
    Utf8ThreadLocale locale;
    data_done_ = true;
    // libarchive skips a sparse TAR entry by its map but reads it by its data, and the
    // two can part (Solaris holes data in a pax header): the data is read through, so a
    // listing meets the same next header as an extraction, and as bsdtar -x does.
    if (current_sparse_) {
      for (;;) {
        const void* block = nullptr;
        std::size_t n = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(archive_.get(), &block, &n, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r != ARCHIVE_OK) return std::unexpected(data_error());
      }
    }
    int r = archive_read_data_skip(archive_.get());
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(data_error());
    return {};
  }

  std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) override {
    if (!has_current_) return std::unexpected(std::string("There is no entry to extract"));
    if (data_done_) return std::unexpected(qlb::format("The data of '{}' was already read", current_.name));
    data_done_ = true;
    if (current_.kind != EntryKind::File) return 0;
    if (empty_stream_) return 0;
    Utf8ThreadLocale locale;
    std::uint64_t total = 0;
    for (;;) {
      const void* block = nullptr;
      std::size_t n = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(archive_.get(), &block, &n, &offset);
      if (r == ARCHIVE_EOF) break;
      // A warning here is a failed CRC (LHA): the data is wrong, as bsdtar reports it.
      if (r != ARCHIVE_OK) return std::unexpected(data_error());
      // Blocks come in order; the gaps between them are the holes of a sparse file.
      if (offset < 0 || static_cast<std::uint64_t>(offset) < total)
        return std::unexpected(qlb::format("The data of '{}' runs back over itself (damaged data)", current_.name));
      if (auto filled = write_zeros(out, static_cast<std::uint64_t>(offset) - total, total); !filled)
        return std::unexpected(std::move(filled.error()));
      if (auto written = write_limited(out, {static_cast<const char*>(block), n}, total); !written)
        return std::unexpected(std::move(written.error()));
    }
    // A sparse file that ends in a hole has no block for it: the hole still counts.
    if (current_sparse_ && current_.size_known && total < current_.size)
      if (auto filled = write_zeros(out, current_.size - total, total); !filled)
        return std::unexpected(std::move(filled.error()));
    if (verify_sizes_ && current_.size_known && total != current_.size) {
      if (total < current_.size)
        return std::unexpected(qlb::format("The data of '{}' ended after {} of its {} bytes (damaged data or a missing volume)",
                                           current_.name, total, current_.size));
      return std::unexpected(
          qlb::format("'{}' holds more than the {} bytes its header records", current_.name, current_.size));
    }
    return total;
  }

  std::shared_ptr<KeptStream> kept_stream() override {
    if (!ended_ || !decoded_) return nullptr;
    return decoded_->finish_keeping(kKeptTail);
  }

 private:
  std::expected<std::optional<EntryHeader>, std::string> read_header() {
    Utf8ThreadLocale locale;
    archive_entry* entry = nullptr;
    // Unread data of the current entry is passed over here, and may fail; a sparse
    // entry's by reading it through, as skip_entry does.
    if (has_current_ && !data_done_ && current_sparse_)
      if (auto skipped = skip_entry(); !skipped) return std::unexpected(std::move(skipped.error()));
    const bool passing_over = has_current_ && !data_done_;
    has_current_ = false;
    if (ended_) return std::optional<EntryHeader>();
    int r = archive_read_next_header(archive_.get(), &entry);
    // As bsdtar does: a header libarchive asks to retry (a damaged TAR header) is
    // passed over, and a warning is read on. A TAR retry consumes a block; the cap
    // only guards against a format that would retry without moving on.
    for (std::uint64_t retries = 0; r == ARCHIVE_RETRY && retries < kMaxHeaderRetries; ++retries)
      r = archive_read_next_header(archive_.get(), &entry);
    if (r == ARCHIVE_EOF) {
      ended_ = true;
      if (format_.container == Container::Raw && index_ == 0) return empty_stream_header();
      return std::optional<EntryHeader>();
    }
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(passing_over ? data_error() : last_error());

    EntryHeader header;
    header.name = format_.container == Container::Raw ? stem_ : entry_name(entry);
    header.size_known = archive_entry_size_is_set(entry) != 0;
    header.size = header.size_known ? static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) : 0;
    header.kind = kind_of(entry);
    header.encrypted = archive_entry_is_encrypted(entry) != 0;
    // libarchive reports no stored sizes; they are given where the format makes them plain.
    if (format_.container == Container::Raw)
      header.compressed = file_length_;
    else if (format_.container == Container::Tar && format_.filter == Filter::None && header.kind == EntryKind::File)
      header.compressed = header.size;

    current_sparse_ = archive_entry_sparse_count(entry) > 0;
    ++index_;
    has_current_ = true;
    data_done_ = false;
    current_ = header;
    return std::optional<EntryHeader>(std::move(header));
  }

  // A single stream that decodes to nothing is still one file, empty.
  std::optional<EntryHeader> empty_stream_header() {
    EntryHeader header;
    header.name = stem_;
    header.size_known = true;
    header.compressed = file_length_;
    empty_stream_ = true;
    current_sparse_ = false;
    ++index_;
    has_current_ = true;
    data_done_ = false;
    current_ = header;
    return header;
  }

  std::expected<void, std::string> write_limited(EntryWriter& out, std::span<const char> bytes, std::uint64_t& total) {
    if (bytes.empty()) return {};
    total += bytes.size();
    if (entry_size_limit_ && total > *entry_size_limit_)
      return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", current_.name, *entry_size_limit_));
    return out.write(bytes);
  }

  std::expected<void, std::string> write_zeros(EntryWriter& out, std::uint64_t count, std::uint64_t& total) {
    if (count == 0) return {};
    std::fill_n(chunk_.get(), kDataChunk, '\0');
    while (count > 0) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, kDataChunk));
      if (auto written = write_limited(out, {chunk_.get(), piece}, total); !written) return written;
      count -= piece;
    }
    return {};
  }

  std::string last_error() {
    if (decoded_ && decoded_->error() && decoded_->own_message_first()) return *decoded_->error();
    return error_of(archive_.get());
  }

  // A decoder's complaint about an encrypted entry is a complaint about ciphertext.
  std::string data_error() {
    std::string message = last_error();
    if (current_.encrypted && !is_password_message(message)) message += " (the entry is encrypted)";
    return message;
  }

  FileHandle file_;  // file and source outlive the archive handle that reads from them
  std::unique_ptr<DecodedSource> decoded_;
  ArchivePtr archive_;
  LibarchiveFormat format_;
  std::optional<std::uint64_t> entry_size_limit_;
  bool verify_sizes_;
  std::string stem_;
  std::uint64_t file_length_;
  std::unique_ptr<char[]> chunk_;
  std::optional<std::optional<EntryHeader>> prefetched_;
  EntryHeader current_;
  bool has_current_ = false;
  bool data_done_ = false;
  bool current_sparse_ = false;
  bool empty_stream_ = false;  // the one entry of a single stream with no data
  bool ended_ = false;
  std::size_t index_ = 0;
};

}  // namespace

// libarchive offers no hook on its allocations, so the memory limit of the
// options binds our own decoders, xz among them; libarchive's other filters
// bound their own windows.
std::expected<std::unique_ptr<FormatReader>, std::string> open_with_libarchive(const OpenRequest& request,
                                                                               LibarchiveFormat format) {
  std::string path(request.path);
  FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(last_os_error_text());
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return std::unexpected(last_os_error_text());
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));


  Utf8ThreadLocale locale;
  ArchivePtr handle(archive_read_new());
  if (!handle) return std::unexpected(std::string("Out of memory"));
  // A compressed TAR keeps what its header walk decodes when asked to, and a second
  // pass over the unchanged file replays that; libarchive's own filters then run on a
  // handle of their own so that their blocks pass through our hands.
  const FileIdentity identity = FileIdentity::of(info);
  const bool compressed_tar = format.container == Container::Tar && format.filter != Filter::None;
  const bool replay = compressed_tar && request.kept && request.kept->source() == identity;
  const bool keep = compressed_tar && !replay && request.options.keep_for_second_pass;
  const bool libarchive_filter = format.filter == Filter::Bzip2 || format.filter == Filter::Zstd ||
                                 format.filter == Filter::Compress;
  const bool filter_apart = libarchive_filter && (replay || keep);
  if (enable_format(handle.get(), filter_apart ? LibarchiveFormat{format.container, Filter::None} : format) != ARCHIVE_OK)
    return std::unexpected(error_of(handle.get()));
  const auto& password = request.options.password;
  if (password && !password->empty() && archive_read_add_passphrase(handle.get(), password->c_str()) != ARCHIVE_OK)
    return std::unexpected(error_of(handle.get()));
  std::shared_ptr<KeptStream> kept;
  if (keep) {
    KeptStream::Limits limits = KeptStream::kDefaultLimits;
    limits.memory_bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(limits.memory_bytes, request.options.memory_limit.value_or(UINT64_MAX) / 16));
    kept = std::make_shared<KeptStream>(identity, limits);
  }
  std::unique_ptr<DecodedSource> decoded;
  FilterInfo filter = filter_info(format.filter);
  if (replay) {
    // The first pass decoded this very file and checked what it is.
    decoded = std::make_unique<ReplaySource>(request.kept);
    if (decoded->open_archive(handle.get()) != ARCHIVE_OK)
      return std::unexpected(decoded->error() && decoded->own_message_first() ? *decoded->error() : error_of(handle.get()));
  } else if (format.filter == Filter::Gzip || format.filter == Filter::Xz) {
    bool magic = false;
    if (format.filter == Filter::Gzip) {
      auto gzip = std::make_unique<GzipSource>(file.get());
      magic = gzip->starts_with_gzip();
      decoded = std::move(gzip);
    } else {
      // The memory limit binds xz, whose blocks may declare any dictionary size.
      auto xz = std::make_unique<XzSource>(file.get(), request.options.memory_limit.value_or(UINT64_MAX));
      magic = xz->starts_with_xz();
      decoded = std::move(xz);
    }
    if (!magic)
      return std::unexpected(decoded->error() ? *decoded->error() : qlb::format("The file is not {}-compressed", filter.name));
    if (kept) decoded->keep_in(kept);
    if (decoded->open_archive(handle.get()) != ARCHIVE_OK)
      return std::unexpected(decoded->error() ? *decoded->error() : error_of(handle.get()));
  } else {
    if (!starts_with_magic(file.get(), format.filter))
      return std::unexpected(qlb::format("The file is not {}-compressed", filter.name));
    std::unique_ptr<FilterSource> apart;
    archive* filtered = handle.get();
    if (filter_apart) {
      apart = std::make_unique<FilterSource>();
      filtered = apart->filtered();
      if (!filtered) return std::unexpected(std::string("Out of memory"));
      if (enable_filter(filtered, format.filter) != ARCHIVE_OK) return std::unexpected(error_of(filtered));
    }
    if (archive_read_open_fd(filtered, file.get(), kReadBlock) != ARCHIVE_OK)
      return std::unexpected(error_of(filtered));
    // An appended filter that fails on its first data leaves the open successful
    // with only its message set, and the empty format would take the silence for
    // an empty stream. On a handle of its own the filter's handle is in that state
    // then, and it is the TAR handle's open that fails, as it fails with the filter under it.
    if (const char* failed = archive_error_string(filtered); !apart && failed && *failed)
      return std::unexpected(std::string(failed));
    if (apart) {
      if (apart->start() != ARCHIVE_OK) return std::unexpected(error_of(filtered));
      if (kept) apart->keep_in(kept);
      // From here the TAR handle reads what the filter's handle decodes, and its
      // messages are set on the TAR handle as the filter would have set them there.
      if (apart->open_archive(handle.get()) != ARCHIVE_OK) return std::unexpected(error_of(handle.get()));
      if (const char* failed = archive_error_string(handle.get()); failed && *failed)
        return std::unexpected(std::string(failed));
    }
    // With the promised filter absent libarchive would read the file as it is,
    // and the raw format would take any file at all.
    if (format.filter != Filter::None && archive_filter_code(filtered, 0) != filter.code)
      return std::unexpected(qlb::format("The file is not {}-compressed", filter.name));
    decoded = std::move(apart);
  }

  auto reader = std::make_unique<LibarchiveReader>(std::move(file), std::move(decoded), std::move(handle), request,
                                                   format, static_cast<std::uint64_t>(info.st_size));
  if (auto first = reader->read_first_header(); !first) return std::unexpected(std::move(first.error()));
  return reader;
}

}  // namespace qlb::multiformat
