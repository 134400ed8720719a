#include "entry_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <variant>
#include <vector>

#include "crc32.hpp"
#include "method_decoders.hpp"
#include "quillbark/common/byte_buffer.hpp"
#include "quillbark/common/format.hpp"
#include "quillbark/common/zip_crypto.hpp"
#include "winzip_aes.hpp"

namespace qlb::zip::detail {
namespace {

std::string wrong_password() { return "invalid password for the encrypted entry"; }

struct NoCipher {};
using Cipher = std::variant<NoCipher, ZipCrypto, WinzipAesSession>;

// A reader taking over in the middle of the data starts with the decoded count and CRC-32 it
// is given, and reads its first piece only up to the grid of kEntryReadBuffer steps from the
// data's start, as a reader from the start would have.
struct Resume {
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  std::size_t grid_offset = 0;
};

class PipelineReader final : public EntryReader {
 public:
  PipelineReader(Input& input, std::uint64_t offset, std::uint64_t length, Cipher cipher,
                 std::unique_ptr<codecs::StreamDecoder> decoder, std::uint64_t expected_size,
                 std::optional<std::uint32_t> expected_crc, Resume resume = {})
      : input_(input),
        next_(offset),
        remaining_(length),
        cipher_(std::move(cipher)),
        decoder_(std::move(decoder)),
        expected_size_(expected_size),
        expected_crc_(expected_crc),
        buffer_(kEntryReadBuffer),
        produced_(resume.produced),
        crc_(resume.crc),
        grid_offset_(resume.grid_offset) {}

  std::expected<std::size_t, std::string> read(std::span<std::byte> out) override {
    if (error_) return std::unexpected(*error_);
    if (done_ || out.empty()) return 0;
    while (true) {
      if (begin_ == end_ && remaining_ > 0)
        if (auto r = refill(); !r) return fail(r.error());
      const bool input_end = remaining_ == 0;
      auto step = decoder_->decode(std::span(buffer_).subspan(begin_, end_ - begin_), out, input_end);
      if (!step) return fail(step.error());
      begin_ += step->consumed;
      if (step->produced > expected_size_ - produced_)
        return fail("entry data runs past its declared size");
      crc_ = crc32_update(crc_, out.first(step->produced));
      produced_ += step->produced;
      if (step->finished) {
        if (auto r = finish(); !r) {
          // The data decoded so far is handed over first; the check's failure comes with the next read,
          // so a partly written target holds all of it.
          if (step->produced == 0) return fail(r.error());
          error_ = r.error();
        }
        return step->produced;
      }
      if (step->produced > 0) return step->produced;
      if (step->consumed == 0) {
        if (input_end) return fail("unexpected end of compressed data");
        if (end_ - begin_ == buffer_.size()) return fail("the decoder made no progress");
        if (auto r = refill(); !r) return fail(r.error());
      }
    }
  }

 private:
  std::unexpected<std::string> fail(std::string text) {
    error_ = text;
    return std::unexpected(std::move(text));
  }

  // Moves unread bytes to the front and reads after them.
  std::expected<void, std::string> refill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size() - end_ - grid_offset_));
    grid_offset_ = 0;
    std::span<std::byte> fresh(buffer_.data() + end_, want);
    if (auto r = read_exact(input_, next_, fresh); !r) return r;
    if (auto r = decrypt(fresh); !r) return r;
    next_ += want;
    remaining_ -= want;
    end_ += want;
    return {};
  }

  std::expected<void, std::string> decrypt(std::span<std::byte> data) {
    if (auto* t = std::get_if<ZipCrypto>(&cipher_)) t->decrypt(data);
    if (auto* a = std::get_if<WinzipAesSession>(&cipher_)) return a->decrypt(data);
    return {};
  }

  std::expected<void, std::string> finish() {
    if (produced_ != expected_size_) return std::unexpected(std::string("entry data ends before its declared size"));
    if (auto* aes = std::get_if<WinzipAesSession>(&cipher_)) {
      // The code covers all ciphertext, also any the decoder did not need.
      while (remaining_ > 0) {
        begin_ = end_ = 0;
        if (auto r = refill(); !r) return r;
      }
      std::array<std::byte, kAesAuthCodeSize> stored{};
      if (auto r = read_exact(input_, next_, stored); !r) return r;
      auto computed = aes->auth_code();
      if (!computed) return std::unexpected(computed.error());
      if (*computed != stored)
        return std::unexpected(std::string("authentication code mismatch: wrong password or damaged data"));
    }
    if (expected_crc_ && *expected_crc_ != crc_) return std::unexpected(std::string("invalid checksum (CRC-32 mismatch)"));
    done_ = true;
    return {};
  }

  Input& input_;
  std::uint64_t next_;       // file offset of the next raw byte
  std::uint64_t remaining_;  // raw bytes not yet read
  Cipher cipher_;
  std::unique_ptr<codecs::StreamDecoder> decoder_;
  std::uint64_t expected_size_;
  std::optional<std::uint32_t> expected_crc_;
  ByteBuffer buffer_;  // only [begin_, end_) is ever read: no need to clear it first
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  std::size_t grid_offset_ = 0;
  bool done_ = false;
  std::optional<std::string> error_;  // a failed reader keeps failing
};

}  // namespace

std::expected<std::unique_ptr<EntryReader>, std::string> make_entry_reader(Input& input, const StoredEntry& entry,
                                                                          std::optional<std::string_view> password) {
  const EntryRecord& r = entry.record;
  std::uint64_t offset = *entry.data_offset;
  std::uint64_t length = r.compressed_size;
  std::uint16_t method = r.method;
  std::optional<std::uint32_t> crc = r.crc32;
  Cipher cipher;

  if (r.encrypted()) {
    if ((r.flags & 0x40) != 0) return std::unexpected(std::string("strong encryption is not supported"));
    if (!password) return std::unexpected(std::string("a password is required for the encrypted entry"));
    if (method == kAesMethod) {
      if (!entry.aes) return std::unexpected(invalid_archive("WinZip AES entry without its extra field"));
      std::size_t salt_size = aes_salt_size(entry.aes->strength);
      if (salt_size == 0) return std::unexpected(qlb::format("unsupported AES encryption strength {}", entry.aes->strength));
      std::size_t overhead = salt_size + kAesVerifierSize + kAesAuthCodeSize;
      if (length < overhead) return std::unexpected(invalid_archive("encrypted entry is too short"));
      std::array<std::byte, 16 + kAesVerifierSize> head{};
      std::span<std::byte> salt_and_check(head.data(), salt_size + kAesVerifierSize);
      if (auto rr = read_exact(input, offset, salt_and_check); !rr) return std::unexpected(rr.error());
      std::array<std::byte, kAesVerifierSize> verifier{};
      auto session = WinzipAesSession::start(*password, salt_and_check.first(salt_size), entry.aes->strength, verifier);
      if (!session) return std::unexpected(session.error());
      if (!std::equal(verifier.begin(), verifier.end(), salt_and_check.begin() + static_cast<std::ptrdiff_t>(salt_size)))
        return std::unexpected(wrong_password());
      cipher = std::move(*session);
      offset += salt_size + kAesVerifierSize;
      length -= overhead;
      method = entry.aes->method;
      if (entry.aes->vendor_version == 2) crc.reset();  // AE-2 stores no CRC; the code authenticates instead
    } else {
      if (length < kZipCryptoHeaderSize) return std::unexpected(invalid_archive("encrypted entry is too short"));
      std::array<std::byte, kZipCryptoHeaderSize> head{};
      if (auto rr = read_exact(input, offset, head); !rr) return std::unexpected(rr.error());
      ZipCrypto t(*password);
      t.decrypt(head);
      // The last header byte repeats the CRC's high byte, or the time's when sizes follow the data.
      auto check = static_cast<std::uint8_t>((r.flags & 0x08) != 0 ? r.dos_time >> 8 : r.crc32 >> 24);
      if (std::to_integer<std::uint8_t>(head.back()) != check) return std::unexpected(wrong_password());
      cipher = std::move(t);
      offset += kZipCryptoHeaderSize;
      length -= kZipCryptoHeaderSize;
    }
  } else if (method == kAesMethod) {
    return std::unexpected(qlb::format("unsupported compression method {}", method));
  }

  auto decoder = make_method_decoder({method, r.flags, length, r.uncompressed_size});
  if (!decoder) return std::unexpected(decoder.error());
  return std::make_unique<PipelineReader>(input, offset, length, std::move(cipher), std::move(*decoder),
                                          r.uncompressed_size, crc);
}

std::expected<std::unique_ptr<EntryReader>, std::string> make_resumed_entry_reader(
    Input& input, const StoredEntry& entry, std::uint64_t at_offset, std::uint64_t from, std::uint32_t crc,
    std::unique_ptr<codecs::StreamDecoder> decoder) {
  const EntryRecord& r = entry.record;
  if (r.encrypted() || r.method != 8 || at_offset > r.compressed_size)
    return std::unexpected(std::string("the entry cannot be taken over in its middle"));
  Resume resume{from, crc, static_cast<std::size_t>(at_offset % kEntryReadBuffer)};
  return std::make_unique<PipelineReader>(input, *entry.data_offset + at_offset, r.compressed_size - at_offset,
                                          NoCipher{}, std::move(decoder), r.uncompressed_size, r.crc32, resume);
}

}  // namespace qlb::zip::detail
