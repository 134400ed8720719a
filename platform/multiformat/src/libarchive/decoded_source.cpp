#include "decoded_source.hpp"

#include <archive.h>

#include <span>

#include "kept_stream.hpp"

namespace qlb::multiformat {

void DecodedSource::keep_in(std::shared_ptr<KeptStream> kept) {
  kept_ = std::move(kept);
  if (kept_) kept_->set_own_message_first(own_message_first());
}

int DecodedSource::open_archive(archive* a) {
  archive_ = a;
  return archive_read_open(a, this, nullptr, &DecodedSource::read_callback, nullptr);
}

long DecodedSource::read_callback(archive* a, void* self, const void** buffer) {
  auto* source = static_cast<DecodedSource*>(self);
  source->archive_ = a;
  return source->decode_and_keep(buffer);
}

long DecodedSource::decode_and_keep(const void** buffer) {
  const long n = decode(buffer);
  if (kept_) {
    if (n > 0)
      kept_->append(std::span<const char>(static_cast<const char*>(*buffer), static_cast<std::size_t>(n)));
    else
      kept_->end(n < 0 ? error_ : std::nullopt);
  }
  return n;
}

long DecodedSource::fail(std::string message) {
  error_ = std::move(message);
  archive_set_error(archive_, -1, "%s", error_->c_str());  // -1: no system errno
  return ARCHIVE_FATAL;
}

std::shared_ptr<KeptStream> DecodedSource::finish_keeping(std::size_t tail_limit) {
  if (!kept_) return nullptr;
  std::shared_ptr<KeptStream> kept = std::move(kept_);
  const std::uint64_t limit = kept->kept_bytes() + tail_limit;
  while (!kept->ended() && !kept->given_up() && kept->kept_bytes() <= limit) {
    const void* block = nullptr;
    const long n = decode(&block);
    if (n > 0)
      kept->append(std::span<const char>(static_cast<const char*>(block), static_cast<std::size_t>(n)));
    else
      kept->end(n < 0 ? error_ : std::nullopt);
  }
  if (!kept->whole()) return nullptr;
  return kept;
}

}  // namespace qlb::multiformat
