// Where a reader taking over a Deflate entry at a block boundary must begin to hand out, so
// that every later failure leaves the bytes the reader from the start would have left. That
// reader hands out what one inflate call made into the caller's buffer: a call ends when the
// buffer is full or its piece of compressed data (kEntryReadBuffer bytes, on a grid from the
// data's start) is used up, and a failing call hands out nothing. At each grid point the
// decoded count is what zlib makes from the bytes before it; from there the calls go in whole
// buffers. So the read in progress at a point began at the count of the grid point before it,
// plus whole buffers; the count at that grid point is zlib's, found by inflating from an
// earlier point that was reached.
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "archive_layout.hpp"
#include "entry_reader.hpp"

namespace qlb::zip::detail {

std::expected<std::uint64_t, std::string> deflate_handover(Input& input, const StoredEntry& entry,
                                                           std::span<const DeflatePoint> earlier, const DeflatePoint& at,
                                                           std::size_t read_size) {
  const std::uint64_t grid = at.offset - at.offset % kEntryReadBuffer;
  std::uint64_t at_grid = at.produced;
  if (read_size == 0) return std::unexpected(std::string("no read size for the handover"));
  if (grid != at.offset) {
    const DeflatePoint* found = nullptr;
    for (const auto& p : earlier)
      if (p.offset <= grid) found = &p;
    if (found == nullptr) return std::unexpected(std::string("no decoded point before the handover"));
    const DeflatePoint& anchor = *found;
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::unexpected(std::string("cannot start the deflate decoder"));
    int rc = Z_OK;
    if (!anchor.window.empty())
      rc = inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(anchor.window.data()),
                                static_cast<uInt>(anchor.window.size()));
    std::vector<std::byte> in(kEntryReadBuffer), out(kEntryReadBuffer);
    std::uint64_t made = 0;
    for (std::uint64_t next = anchor.offset; rc == Z_OK && next < grid;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), grid - next));
      if (auto r = read_exact(input, *entry.data_offset + next, std::span(in).first(n)); !r) {
        inflateEnd(&z);
        return std::unexpected(r.error());
      }
      next += n;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(n);
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        made += out.size() - z.avail_out;
      } while (rc == Z_OK && z.avail_out == 0);
      if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    inflateEnd(&z);
    if (rc != Z_OK) return std::unexpected(std::string("the decoded part of the entry no longer inflates"));
    at_grid = anchor.produced + made;
  }
  if (at_grid > at.produced) return std::unexpected(std::string("the decoded part of the entry no longer inflates"));
  return at_grid + (at.produced - at_grid) / read_size * read_size;
}

}  // namespace qlb::zip::detail
