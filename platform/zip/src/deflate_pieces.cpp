#include "quillbark/zip/deflate_pieces.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "crc32.hpp"
#include "stored_blocks.hpp"

namespace qlb::zip {
namespace {

// libdeflate cannot be primed nor leave its last block open, so the pieces go through zlib;
// setting its encoder up costs more than a small piece, so each thread keeps one per level.
struct ThreadEncoder {
  z_stream z{};
  int level = 0;
  ~ThreadEncoder() {
    if (level != 0) deflateEnd(&z);
  }
  z_stream* get(int wanted) {
    if (level == wanted) {
      if (deflateReset(&z) == Z_OK) return &z;
    }
    if (level != 0) deflateEnd(&z);
    level = 0;
    z = z_stream{};
    if (deflateInit2(&z, wanted, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    level = wanted;
    return &z;
  }
};

}  // namespace

std::size_t deflate_piece_bound(std::size_t size) {
  // zlib's own worst case for one stream, plus the sync flush's empty stored block; or, when
  // larger, the stored blocks (ended by that same empty block) written for data that does not compress.
  return std::max<std::size_t>(compressBound(static_cast<uLong>(std::min<std::size_t>(size, ULONG_MAX / 2))) + 16,
                               detail::stored_blocks_size(size));
}

std::expected<void, std::string> deflate_piece(int level, std::span<const std::byte> before,
                                               std::span<const std::byte> in, ByteBuffer& out, std::uint32_t& crc) {
  crc = detail::crc32_update(0, in);
  // Stored blocks need no window, and ended by a sync point as a flushed piece is, the stream
  // goes on after them with the next piece, primed or not.
  if (detail::looks_incompressible(in)) {
    out.resize(detail::stored_blocks_size(in.size()));
    out.resize(detail::write_stored_blocks(in, detail::StoredEnd::Sync, out.data()));
    return {};
  }
  thread_local ThreadEncoder cache;
  z_stream* z = cache.get(std::clamp(level, 1, 9));
  if (z == nullptr) return std::unexpected(std::string("cannot start the deflate encoder"));
  if (before.size() > kDeflateWindow) before = before.last(kDeflateWindow);
  if (!before.empty() &&
      deflateSetDictionary(z, reinterpret_cast<const Bytef*>(before.data()), static_cast<uInt>(before.size())) != Z_OK)
    return std::unexpected(std::string("deflate compression failed"));
  out.resize(deflate_piece_bound(in.size()));
  std::size_t written = 0;
  for (;;) {
    const uInt take = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX / 2));
    z->next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
    z->avail_in = take;
    if (out.size() - written < 64) out.resize(out.size() * 2);
    const std::size_t room = std::min<std::size_t>(out.size() - written, UINT_MAX / 2);
    z->next_out = reinterpret_cast<Bytef*>(out.data() + written);
    z->avail_out = static_cast<uInt>(room);
    const bool all_in = take == in.size();
    const int rc = deflate(z, all_in ? Z_SYNC_FLUSH : Z_NO_FLUSH);
    written += room - z->avail_out;
    in = in.subspan(take - z->avail_in);
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(std::string("deflate compression failed"));
    // The flush is complete once it left room unused with nothing more to take in.
    if (all_in && in.empty() && z->avail_out != 0) break;
  }
  out.resize(written);
  return {};
}

}  // namespace qlb::zip
