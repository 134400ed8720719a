/*
 * Opens a 7z archive as a FormatReader that walks the parsed file records in order and writes out
 * each file's bytes. open_7z reads the header database under a memory limit, with a key cache
 * built from the password; the reader keeps that cache and limit for the decoders it opens later.
 * Files in one folder share one decoder: extract_entry keeps the folder's byte source and its
 * position, decodes forward to each requested file, and reopens the folder only for another folder
 * or an earlier offset. Each file's output is checked against its CRC with zlib's crc32.
 */
#include "sevenzip_reader.hpp"

#include <zlib.h>

#include <array>
#include <utility>

#include "archive_opening.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

using sevenzip::ByteSource;
using sevenzip::FileRecord;
using sevenzip::Result;

// The scratch size for bytes that are decoded and dropped, and for bytes that are written out.
constexpr std::size_t kDataChunk = 64 * 1024;
// 512 MiB, used when the request sets no memory limit; it goes to the header read and to the coder
// environment.
constexpr std::uint64_t kDefaultMemoryLimit = 512u << 20;
constexpr std::uint32_t kAttributeDirectory = 0x10;
// When this attribute bit is set, the high 16 bits hold a Unix mode.
constexpr std::uint32_t kAttributeUnixExtension = 0x8000;

// Folders come from the attributes' folder bit or from an empty stream that is
// not an empty file; the Unix mode in the high 16 bits gives links and devices.
EntryKind kind_of(const FileRecord& f) {
  if (f.attributes && (*f.attributes & kAttributeUnixExtension)) {
    // These are the Unix file-type bits: 0120000 link, 0040000 directory, character, block and
    // FIFO as devices, and 0140000 socket. A regular file (0100000) falls through to the checks
    // below.
    switch ((*f.attributes >> 16) & 0170000) {
      case 0120000: return EntryKind::Link;
      case 0040000: return EntryKind::Folder;
      case 0020000:
      case 0060000:
      case 0010000: return EntryKind::Device;
      case 0140000: return EntryKind::Other;
      default: break;
    }
  }
  // A file with data is a File unless its Unix mode says otherwise, even when the directory
  // attribute is set.
  if (f.has_stream) return EntryKind::File;
  if (f.is_dir || (f.attributes && (*f.attributes & kAttributeDirectory))) return EntryKind::Folder;
  return EntryKind::File;
}

class SevenZipReader final : public FormatReader {
 public:
  SevenZipReader(ArchiveFile file, sevenzip::OpenedArchive archive, std::unique_ptr<sevenzip::AesKeyCache> keys,
                 std::uint64_t memory_limit, std::optional<std::uint64_t> entry_size_limit)
      : file_(std::move(file)),
        archive_(std::move(archive)),
        keys_(std::move(keys)),
        env_{*keys_, memory_limit},
        entry_size_limit_(entry_size_limit),
        chunk_(kDataChunk) {}

  std::expected<std::optional<EntryHeader>, std::string> next_entry() override {
    const auto& files = archive_.database.files;
    while (next_ < files.size() && files[next_].is_anti) ++next_;  // deletion items of an update
    // A new entry starts with its data unread, so one extract_entry or skip_entry call is allowed
    // for it.
    data_done_ = false;
    if (next_ >= files.size()) {
      // Clearing index_ makes a later extract_entry fail instead of rereading the last file.
      index_.reset();
      return std::optional<EntryHeader>();
    }
    index_ = next_++;
    return std::optional<EntryHeader>(header_of(files[*index_]));
  }

  std::expected<void, std::string> skip_entry() override {
    data_done_ = true;  // nothing is decoded: a later file of the folder decodes past it
    return {};
  }

  std::expected<std::uint64_t, std::string> extract_entry(EntryWriter& out) override {
    if (!index_) return std::unexpected(std::string("There is no entry to extract"));
    const FileRecord& f = archive_.database.files[*index_];
    if (data_done_) return std::unexpected(qlb::format("The data of '{}' was already read", f.name));
    data_done_ = true;
    // Directories, links, devices and empty files report 0 bytes and still count as read.
    if (!f.has_stream || kind_of(f) != EntryKind::File) return 0;
    // The limit is tested on the declared size, before any decoding starts.
    if (entry_size_limit_ && f.size > *entry_size_limit_)
      return std::unexpected(qlb::format("'{}' expands past the limit of {} bytes", f.name, *entry_size_limit_));
    const auto& folder = archive_.database.streams.folders[f.folder];
    const bool encrypted = folder.encrypted();
    if (encrypted && !keys_->has_password())
      return std::unexpected(qlb::format("'{}' is encrypted: a password is needed", f.name));
    writer_failed_ = false;
    auto written = copy_out(f, out);
    if (!written) {
      source_.reset();  // the folder's decoder is in an unknown state now
      // Nothing verifies a 7zAES key: undecodable or mismatching data is what a wrong password looks like.
      if (encrypted && !writer_failed_)
        return std::unexpected(qlb::format("The password is wrong, or the encrypted data of '{}' is damaged", f.name));
      return std::unexpected(std::move(written.error()));
    }
    return *written;
  }

 private:
  EntryHeader header_of(const FileRecord& f) const {
    EntryHeader h;
    h.name = f.name;
    h.kind = kind_of(f);
    // Folders end in '/', as the other readers (and the ZIP listing) give them.
    if (h.kind == EntryKind::Folder && !h.name.empty() && h.name.back() != '/') h.name += '/';
    h.size = f.has_stream ? f.size : 0;
    h.size_known = true;
    if (f.has_stream) {
      // A folder's packed streams are the entries of archive_.packed from first_pack_stream on,
      // one per packed input, as the header parser numbered them.
      const auto& folder = archive_.database.streams.folders[f.folder];
      h.encrypted = folder.encrypted();
      // A folder's packed size is shown on its first file, 0 on the others sharing it.
      if (f.first_in_folder)
        for (std::size_t k = 0; k < folder.packed_inputs.size(); ++k)
          h.compressed += archive_.packed[folder.first_pack_stream + k].size;
    }
    return h;
  }

  // Positions the folder's decoder at the file, decoding and dropping what lies
  // before it, then writes the file's bytes and checks its CRC.
  Result<std::uint64_t> copy_out(const FileRecord& f, EntryWriter& out) {
    // The current source is reused only when it is on the same folder and not yet past the file's
    // start. Decoding cannot go backwards, so an earlier file means decoding the folder again from
    // byte 0.
    if (!source_ || source_folder_ != f.folder || source_at_ > f.offset) {
      source_.reset();
      const auto& folder = archive_.database.streams.folders[f.folder];
      QLB_7Z_TRY(source, sevenzip::open_folder(file_, folder, archive_.packed, env_));
      source_ = std::move(source);
      source_folder_ = f.folder;
      source_at_ = 0;
    }
    // Bytes before the file are decoded into chunk_ and dropped. After skipping a 100-byte file,
    // extracting its 50-byte neighbour decodes 100 bytes first, then 50.
    while (source_at_ < f.offset) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size(), f.offset - source_at_));
      QLB_7Z_TRY(got, source_->read(std::span<std::byte>(chunk_.data(), want)));
      if (got == 0) return std::unexpected(std::string("The 7z folder ends before the file's data"));
      source_at_ += got;
    }
    // The CRC runs over exactly the bytes handed to the writer, starting from zlib's initial
    // value.
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t left = f.size;
    while (left > 0) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size(), left));
      QLB_7Z_TRY(got, source_->read(std::span<std::byte>(chunk_.data(), want)));
      if (got == 0) return std::unexpected(qlb::format("The data of '{}' ends early", f.name));
      source_at_ += got;
      left -= got;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk_.data()), static_cast<uInt>(got));
      if (auto w = out.write({reinterpret_cast<const char*>(chunk_.data()), got}); !w) {
        writer_failed_ = true;
        return std::unexpected(std::move(w.error()));
      }
    }
    // Files without a CRC pass unchecked.
    if (f.crc && static_cast<std::uint32_t>(crc) != *f.crc)
      return std::unexpected(qlb::format("The data of '{}' is damaged: its CRC does not match", f.name));
    return f.size;
  }

  ArchiveFile file_;  // before archive_, whose sources read from it
  sevenzip::OpenedArchive archive_;
  std::unique_ptr<sevenzip::AesKeyCache> keys_;
  // Holds *keys_ and the memory limit for the folder decoders that copy_out opens.
  sevenzip::CoderEnvironment env_;
  std::optional<std::uint64_t> entry_size_limit_;
  std::vector<std::byte> chunk_;
  std::size_t next_ = 0;
  // The entry most recently returned by next_entry; empty before the first call and after the last
  // entry.
  std::optional<std::size_t> index_;
  bool data_done_ = false;
  bool writer_failed_ = false;
  // The folder decoder kept between extractions; source_folder_ is its folder and source_at_
  // counts the bytes of that folder's output it has produced.
  std::unique_ptr<ByteSource> source_;
  std::size_t source_folder_ = 0;
  std::uint64_t source_at_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_7z(const OpenRequest& request) {
  auto file = ArchiveFile::open(request.path);
  if (!file) return std::unexpected(std::move(file.error()));

  std::optional<std::string> password = request.options.password;
  // An empty password counts as none, so encrypted entries report that a password is needed.
  if (password && password->empty()) password.reset();
  auto keys = std::make_unique<sevenzip::AesKeyCache>(std::move(password));
  const std::uint64_t limit = request.options.memory_limit.value_or(kDefaultMemoryLimit);
  // This environment serves only the header read. The reader builds its own env_ around the same
  // AesKeyCache object, which stays at its address when the unique_ptr is moved.
  sevenzip::CoderEnvironment env{*keys, limit};
  auto archive = sevenzip::read_archive_database(*file, env);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return std::make_unique<SevenZipReader>(std::move(*file), std::move(*archive), std::move(keys), limit,
                                          request.options.entry_size_limit);
}

}  // namespace qlb::multiformat
