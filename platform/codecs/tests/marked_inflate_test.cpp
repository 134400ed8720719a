// The marked inflater against zlib: a sync-flushed stream decoded chunk by chunk, each
// from its sync point without the bytes before it, gives the original once the markers are
// replaced; streams zlib refuses are refused; a stored block holding 00 00 FF FF is no stop.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "quillbark/codecs/marked_inflate.hpp"
#include "test_support.hpp"

namespace qlb::codecs::tests {
namespace {

constexpr std::size_t kHard = 8u << 20;

// Text with repeats near and far, and stretches of noise that zlib stores.
Bytes mixed_data(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"archive ", "entry ", "folder ", "data\n", "zip ", "0123456789 ", "quill "};
  Bytes out;
  while (out.size() < size) {
    if (rng() % 9 == 0) {
      for (int i = 0; i < 20000; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      for (int i = 0; i < 4000; ++i) {
        const char* w = words[rng() % 7];
        out.insert(out.end(), w, w + std::strlen(w));
      }
    }
  }
  out.resize(size);
  return out;
}

// Raw Deflate with a sync flush after every `piece` input bytes.
Bytes deflate_synced(std::span<const std::uint8_t> data, std::size_t piece, int level = 6) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + data.size() / piece * 16 + 64);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t n = std::min(piece, data.size() - at);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(n);
    const bool last = at + n == data.size();
    EXPECT_NE(deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Where a chunk may start: just after each 00 00 FF FF.
std::vector<std::size_t> candidates(std::span<const std::uint8_t> s) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 4 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0xFF && s[i + 3] == 0xFF) at.push_back(i + 4);
  return at;
}

std::span<const std::byte> as_input(std::span<const std::uint8_t> s) { return std::as_bytes(s); }

// Decodes the chunk from `start` and gives its bytes with markers resolved against `window`.
Bytes decode_chunk(std::span<const std::uint8_t> stream, std::size_t start, std::size_t sync_from,
                   const Bytes& window, ChunkResult& result) {
  MarkedInflater inflater;
  inflater.start(start, {sync_from, kHard, kHard});
  result = inflater.decode(as_input(stream), true);
  Bytes bytes(result.output);
  std::array<std::byte, kInflateWindow> w{};
  const std::size_t n = std::min(window.size(), w.size());
  if (n > 0) std::memcpy(w.data() + w.size() - n, window.data() + window.size() - n, n);
  resolve(inflater.output(), w, reinterpret_cast<std::byte*>(bytes.data()));
  return bytes;
}

TEST(MarkedInflateTest, SyncFlushedStreamDecodesChunkByChunkWithoutTheBytesBefore) {
  const Bytes original = mixed_data(3u << 20, 5);
  for (std::size_t piece : {std::size_t{64} << 10, std::size_t{300} << 10}) {
    const Bytes stream = deflate_synced(original, piece);
    std::vector<std::size_t> starts = candidates(stream);
    ASSERT_GT(starts.size(), 3u);
    starts.insert(starts.begin(), 0);
    Bytes joined, window(kInflateWindow);
    std::size_t at = 0;
    bool saw_markers = false;
    for (std::size_t k = 0; k < starts.size(); ++k) {
      if (starts[k] != at) continue;  // not where the last chunk ended
      ChunkResult r;
      Bytes chunk = decode_chunk(stream, at, k + 1 < starts.size() ? starts[k + 1] : stream.size(), window, r);
      ASSERT_NE(r.end, ChunkEnd::Failed) << "chunk at " << at;
      MarkedInflater probe;
      probe.start(at, {at + 1, kHard, kHard});
      (void)probe.decode(as_input(stream), true);
      for (auto v : probe.output()) saw_markers |= v >= kWindowMarker && k > 0;
      joined.insert(joined.end(), chunk.begin(), chunk.end());
      ASSERT_GE(joined.size(), kInflateWindow);
      std::copy(joined.end() - kInflateWindow, joined.end(), window.begin());
      at = r.input_end;
      if (r.end == ChunkEnd::Final) break;
    }
    EXPECT_TRUE(saw_markers);
    ASSERT_EQ(joined.size(), original.size());
    EXPECT_TRUE(joined == original);
  }
}

TEST(MarkedInflateTest, InputGivenInPiecesResumesTheBlockThatRanOut) {
  const Bytes original = mixed_data(1u << 20, 8);
  const Bytes stream = deflate_synced(original, 1u << 20, 9);
  MarkedInflater inflater;
  inflater.start(0, {SIZE_MAX, kHard, kHard});
  ChunkResult r;
  std::size_t given = 1000;
  int calls = 0;
  for (;; given = std::min(stream.size(), given * 3 / 2), ++calls) {
    r = inflater.decode(as_input(std::span(stream).first(given)), given == stream.size());
    if (r.end != ChunkEnd::NeedInput) break;
  }
  EXPECT_GT(calls, 3);
  ASSERT_EQ(r.end, ChunkEnd::Final);
  EXPECT_EQ(r.input_end, stream.size());
  ASSERT_EQ(r.output, original.size());
  EXPECT_TRUE(std::equal(original.begin(), original.end(), inflater.output().begin()));
}

// Bits written least significant first, as Deflate packs them.
struct BitWriter {
  Bytes bytes;
  unsigned used = 0;
  void put(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (used == 0) bytes.push_back(0);
      bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << used);
      used = (used + 1) % 8;
    }
  }
  // A Huffman code goes in with its first bit first.
  void code(std::uint32_t code, unsigned n) {
    for (unsigned i = n; i-- > 0;) put((code >> i) & 1, 1);
  }
  void align() { used = 0; }
  void raw(std::initializer_list<std::uint8_t> b) {
    align();
    bytes.insert(bytes.end(), b);
  }
};

bool zlib_accepts(const Bytes& stream) {
  z_stream z{};
  inflateInit2(&z, -15);
  Bytes out(1 << 16);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

ChunkEnd decode_whole(const Bytes& stream, bool* markers = nullptr) {
  MarkedInflater inflater;
  inflater.start(0, {SIZE_MAX, kHard, kHard});
  ChunkResult r = inflater.decode(as_input(stream), true);
  if (markers) {
    *markers = false;
    for (auto v : inflater.output()) *markers |= v >= kWindowMarker;
  }
  return r.end;
}

TEST(MarkedInflateTest, RefusesWhatZlibRefuses) {
  struct Case {
    const char* what;
    Bytes stream;
  };
  std::vector<Case> cases;
  {
    BitWriter w;  // block type 3
    w.put(1, 1);
    w.put(3, 2);
    cases.push_back({"reserved block type", w.bytes});
  }
  {
    BitWriter w;  // stored, LEN and NLEN disagree
    w.put(1, 1);
    w.put(0, 2);
    w.raw({5, 0, 0xFA, 0xFE, 1, 2, 3, 4, 5});
    cases.push_back({"stored lengths", w.bytes});
  }
  {
    BitWriter w;  // fixed block, literal/length symbol 286 (8-bit code 11000110)
    w.put(1, 1);
    w.put(1, 2);
    w.code(0xC6, 8);
    cases.push_back({"length symbol 286", w.bytes});
  }
  {
    BitWriter w;  // fixed block, 'a', then length 3 with distance symbol 30
    w.put(1, 1);
    w.put(1, 2);
    w.code(0x30 + 'a', 8);
    w.code(1, 7);   // symbol 257
    w.code(30, 5);  // distance symbol 30
    w.code(0, 7);
    cases.push_back({"distance symbol 30", w.bytes});
  }
  {
    BitWriter w;  // dynamic block announcing 287 literal/length codes
    w.put(1, 1);
    w.put(2, 2);
    w.put(30, 5);
    w.put(0, 5);
    w.put(0, 4);
    for (int i = 0; i < 4; ++i) w.put(1, 3);
    cases.push_back({"too many length symbols", w.bytes});
  }
  {
    BitWriter w;  // dynamic block whose code-length code is incomplete (one code of two bits)
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);
    w.put(0, 5);
    w.put(0, 4);
    w.put(2, 3);
    w.put(0, 3);
    w.put(0, 3);
    w.put(0, 3);
    w.put(0, 32);
    cases.push_back({"incomplete code-length code", w.bytes});
  }
  {
    BitWriter w;  // stream cut inside a fixed block
    w.put(1, 1);
    w.put(1, 2);
    w.code(0x30 + 'a', 8);
    cases.push_back({"cut before the end of block", w.bytes});
  }
  for (const auto& c : cases) {
    EXPECT_FALSE(zlib_accepts(c.stream)) << c.what;
    EXPECT_EQ(decode_whole(c.stream), ChunkEnd::Failed) << c.what;
  }

  // A distance before the start is no error of the chunk itself: it gives markers, which the
  // caller refuses for a stream's first chunk, as zlib refuses the distance.
  BitWriter w;
  w.put(1, 1);
  w.put(1, 2);
  w.code(0x30 + 'a', 8);
  w.code(1, 7);  // length 3
  w.code(1, 5);  // distance 2
  w.code(0, 7);
  EXPECT_FALSE(zlib_accepts(w.bytes));
  bool markers = false;
  EXPECT_EQ(decode_whole(w.bytes, &markers), ChunkEnd::Final);
  EXPECT_TRUE(markers);
}

TEST(MarkedInflateTest, StoredBytesLookingLikeASyncPointAreNoStop) {
  // A stored block holding 00 00 FF FF, a sync flush, then the final block.
  BitWriter w;
  w.put(0, 1);
  w.put(0, 2);
  w.raw({8, 0, 0xF7, 0xFF, 'x', 0, 0, 0xFF, 0xFF, 'y', 'z', '!'});
  w.put(0, 1);
  w.put(0, 2);
  w.raw({0, 0, 0xFF, 0xFF});
  const std::size_t sync = w.bytes.size();
  w.put(1, 1);
  w.put(0, 2);
  w.raw({2, 0, 0xFD, 0xFF, 'o', 'k'});
  ASSERT_TRUE(zlib_accepts(w.bytes));
  const auto starts = candidates(w.bytes);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_LT(starts[0], sync);

  ChunkResult r;
  Bytes first = decode_chunk(w.bytes, 0, 1, {}, r);
  EXPECT_EQ(r.end, ChunkEnd::Sync);
  EXPECT_EQ(r.input_end, sync);
  EXPECT_EQ(first.size(), 8u);
  Bytes rest = decode_chunk(w.bytes, r.input_end, SIZE_MAX, first, r);
  EXPECT_EQ(r.end, ChunkEnd::Final);
  EXPECT_EQ(rest, (Bytes{'o', 'k'}));
}

TEST(MarkedInflateTest, StopsAtTheSoftLimitAndFailsPastTheHardOne) {
  const Bytes original(4u << 20, 'q');
  const Bytes stream = deflate_synced(original, 256u << 10);
  MarkedInflater inflater;
  inflater.start(0, {SIZE_MAX, 1u << 20, 2u << 20});
  ChunkResult r = inflater.decode(as_input(stream), true);
  EXPECT_EQ(r.end, ChunkEnd::Sync);
  EXPECT_EQ(r.output, std::size_t{1} << 20);

  const Bytes unflushed = deflate_synced(original, original.size());
  inflater.start(0, {SIZE_MAX, 1u << 20, 2u << 20});
  EXPECT_EQ(inflater.decode(as_input(unflushed), true).end, ChunkEnd::Failed);
}

}  // namespace
}  // namespace qlb::codecs::tests
