// Raw Deflate for new entries, appending to a byte vector the writer drains. Entries up to
// kWholeEntryLimit are gathered and compressed in one call to libdeflate, several times
// faster than zlib at the same level; a larger entry switches to zlib's streaming encoder
// as soon as it outgrows the limit, so memory stays bounded.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct libdeflate_compressor;

namespace qlb::zip::detail {

inline constexpr std::size_t kWholeEntryLimit = 16u << 20;

// The libdeflate level that a ZIP level (1..9) is compressed at. At 6, the level asked for when
// none is chosen, libdeflate makes up to a seventh more output than zlib (whose 6 is what other
// ZIP writers mean by it) on repetitive text; its 7 costs about what zlib's 6 does and lands
// within a few percent of zlib's size. At the other levels the two are close as they are.
inline int libdeflate_level(int level) { return level == 6 ? 7 : level; }

// The most bytes `compress_whole_entry` makes of `size` bytes.
std::size_t whole_entry_bound(std::size_t size);

// Raw Deflate of one whole entry at `out` (room for whole_entry_bound), as both `deflate_whole`
// and the writer's own encoder make it: data that looks incompressible as stored blocks, the
// rest by `c`. Returns the bytes written, 0 when compression failed.
std::size_t compress_whole_entry(libdeflate_compressor* c, std::span<const std::byte> in, std::byte* out);

// One libdeflate compressor and one gathering buffer, kept for the writer's lifetime:
// both are costly to set up again for every entry.
class WholeCompressor {
 public:
  ~WholeCompressor();
  libdeflate_compressor* get(int level);
  std::vector<std::byte> spare;  // capacity handed from one entry to the next

 private:
  libdeflate_compressor* compressor_ = nullptr;
  int level_ = 0;
};

class DeflateEncoder {
 public:
  DeflateEncoder(int level, WholeCompressor& whole);
  ~DeflateEncoder();
  DeflateEncoder(const DeflateEncoder&) = delete;
  DeflateEncoder& operator=(const DeflateEncoder&) = delete;

  std::expected<void, std::string> compress(std::span<const std::byte> in, std::vector<std::byte>& out);
  // Ends the stream; the encoder is done after it.
  std::expected<void, std::string> finish(std::vector<std::byte>& out);

 private:
  std::expected<void, std::string> start_streaming(std::vector<std::byte>& out);
  std::expected<void, std::string> run(std::span<const std::byte> in, std::vector<std::byte>& out, int flush);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qlb::zip::detail
