// The marked inflater against zlib on the same raw Deflate input, fed in growing pieces as
// the parallel extraction feeds it. Whatever zlib decodes to its end within the cap, the
// inflater decodes to the same bytes (with no marker, since the input is a whole stream);
// whatever zlib refuses, the inflater refuses or marks a distance reaching before the start.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "harness_support.hpp"
#include "quillbark/codecs/marked_inflate.hpp"

namespace {

constexpr std::size_t kCap = 1u << 20;

enum class Verdict { Decoded, Refused, TooLarge };

Verdict zlib_inflate(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  out.resize(kCap + 1);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return out.size() > kCap ? Verdict::TooLarge : Verdict::Decoded;
  return out.size() > kCap ? Verdict::TooLarge : Verdict::Refused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qlb::fuzz::InputCursor cursor({data, size});
  const std::size_t first_piece = 1 + cursor.byte() * 7u;
  const auto stream = cursor.rest();
  std::vector<std::uint8_t> expected;
  const Verdict zlib = zlib_inflate(stream, expected);

  qlb::codecs::MarkedInflater inflater;
  inflater.start(0, {SIZE_MAX, kCap, kCap});
  qlb::codecs::ChunkResult r;
  for (std::size_t given = std::min(first_piece, stream.size());; given = std::min(stream.size(), given * 2 + 1)) {
    r = inflater.decode(std::as_bytes(stream.first(given)), given == stream.size());
    if (r.end != qlb::codecs::ChunkEnd::NeedInput) break;
  }
  if (zlib == Verdict::TooLarge) return 0;
  const auto out = inflater.output();
  const bool marked = std::any_of(out.begin(), out.end(), [](std::uint16_t v) { return v >= qlb::codecs::kWindowMarker; });
  if (zlib == Verdict::Decoded) {
    if (r.end != qlb::codecs::ChunkEnd::Final || marked || out.size() != expected.size() ||
        !std::equal(out.begin(), out.end(), expected.begin()))
      std::abort();
  } else if (r.end == qlb::codecs::ChunkEnd::Final && !marked) {
    std::abort();
  }
  return 0;
}
