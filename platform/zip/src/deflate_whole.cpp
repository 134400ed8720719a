#include "quillbark/zip/deflate_whole.hpp"

#include <libdeflate.h>

#include <algorithm>

#include "crc32.hpp"
#include "deflate_encoder.hpp"

namespace qlb::zip {
namespace {

// Setting up a compressor costs more than compressing a small file; each worker keeps one.
struct ThreadCompressor {
  libdeflate_compressor* compressor = nullptr;
  int level = 0;
  ~ThreadCompressor() {
    if (compressor != nullptr) libdeflate_free_compressor(compressor);
  }
  libdeflate_compressor* get(int wanted) {
    if (compressor == nullptr || level != wanted) {
      if (compressor != nullptr) libdeflate_free_compressor(compressor);
      compressor = libdeflate_alloc_compressor(wanted);
      level = wanted;
    }
    return compressor;
  }
};

}  // namespace

std::size_t deflate_whole_limit() { return detail::kWholeEntryLimit; }

std::size_t deflate_whole_bound(std::size_t size) { return detail::whole_entry_bound(size); }

std::expected<void, std::string> deflate_whole(int level, std::span<const std::byte> in, ByteBuffer& out,
                                               std::uint32_t& crc) {
  thread_local ThreadCompressor cache;
  if (in.size() > detail::kWholeEntryLimit) return std::unexpected(std::string("deflate compression failed"));
  libdeflate_compressor* c = cache.get(detail::libdeflate_level(std::clamp(level, 1, 9)));
  if (c == nullptr) return std::unexpected(std::string("cannot start the deflate encoder"));
  out.resize(detail::whole_entry_bound(in.size()));
  std::size_t n = detail::compress_whole_entry(c, in, out.data());
  if (n == 0) return std::unexpected(std::string("deflate compression failed"));
  out.resize(n);
  crc = detail::crc32_update(0, in);
  return {};
}

}  // namespace qlb::zip
