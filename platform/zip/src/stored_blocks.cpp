#include "stored_blocks.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace qlb::zip::detail {
namespace {

// 16 KiB is large enough that a block header is a small part of the sample's output, so data
// that would shrink a little is not mistaken for data that does not shrink at all.
constexpr std::size_t kSample = 16 * 1024;
// A sample must come out below this to count as compressible: data that the fastest level
// cannot shrink by 1% (already compressed media and archives land at 99.6-100%) gains about
// as little at level 9, while text and even PNG images shrink by 5% and far more.
constexpr std::size_t kCompressibleBelow = kSample * 99 / 100;
constexpr std::size_t kStoredMax = 65535;

struct ProbeCompressor {
  libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  ~ProbeCompressor() {
    if (c != nullptr) libdeflate_free_compressor(c);
  }
};

// Compressed into a buffer too small for anything at or above the limit: libdeflate then gives
// up and reports no room, so incompressible samples are told apart without a size check.
bool sample_shrinks(libdeflate_compressor* c, std::span<const std::byte> sample) {
  std::array<std::byte, kCompressibleBelow> out;
  return libdeflate_deflate_compress(c, sample.data(), sample.size(), out.data(), out.size()) != 0;
}

}  // namespace

bool looks_incompressible(std::span<const std::byte> in) {
  if (in.size() < kProbeMinimum) return false;
  thread_local ProbeCompressor probe;
  if (probe.c == nullptr) return false;  // out of memory: compress as usual
  // One sample per 256 KiB, at least the two ends and the middle, at most 8: a small part of
  // the data is read twice, and a compressible stretch the samples land on ends the probe.
  const std::size_t count = std::clamp<std::size_t>(in.size() / (256 * 1024), 3, 8);
  const std::size_t last_start = in.size() - kSample;
  // The ends first: data that changes kind mostly does so at its start or its end.
  for (std::size_t i : {std::size_t{0}, count - 1}) {
    if (sample_shrinks(probe.c, in.subspan(last_start * i / (count - 1), kSample))) return false;
  }
  for (std::size_t i = 1; i + 1 < count; ++i) {
    if (sample_shrinks(probe.c, in.subspan(last_start * i / (count - 1), kSample))) return false;
  }
  return true;
}

std::size_t stored_blocks_size(std::size_t size) { return size + 5 * ((size + kStoredMax - 1) / kStoredMax + 1); }

std::size_t write_stored_blocks(std::span<const std::byte> in, StoredEnd end, std::byte* out) {
  std::byte* at = out;
  auto block = [&at](std::span<const std::byte> data, bool last) {
    // BFINAL and BTYPE 00 in the low bits, the rest of the byte padding, then LEN and its complement.
    const auto len = static_cast<std::uint16_t>(data.size());
    const auto nlen = static_cast<std::uint16_t>(~len);
    at[0] = std::byte{last ? std::uint8_t{1} : std::uint8_t{0}};
    at[1] = std::byte(len & 0xFF);
    at[2] = std::byte(len >> 8);
    at[3] = std::byte(nlen & 0xFF);
    at[4] = std::byte(nlen >> 8);
    if (!data.empty()) std::memcpy(at + 5, data.data(), data.size());
    at += 5 + data.size();
  };
  for (; in.size() > kStoredMax; in = in.subspan(kStoredMax)) block(in.first(kStoredMax), false);
  if (end == StoredEnd::Final) {
    block(in, true);
  } else {
    if (!in.empty()) block(in, false);
    block({}, false);
  }
  return static_cast<std::size_t>(at - out);
}

}  // namespace qlb::zip::detail
