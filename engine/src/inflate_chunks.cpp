#include "inflate_chunks.hpp"

#include <libdeflate.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "quillbark/codecs/marked_inflate.hpp"
#include "worker_pool.hpp"

namespace qlb::engine {
namespace {

// Each job looks for its starting sync point in a stretch of compressed bytes and decodes to
// the first sync point at or after the stretch's end. A stretch is sized to give about
// kChunkOutput at the highest ratio among the last chunks, so that mixed data does not make
// chunks long enough to stop at the soft limit: larger chunks cost memory (every chunk in
// flight is held as 16-bit elements), smaller ones a job each.
constexpr std::uint64_t kChunkOutput = 1u << 20;
constexpr std::uint64_t kFirstStretch = 128u << 10;
constexpr std::uint64_t kLeastStretch = 16u << 10;
constexpr std::uint64_t kMostStretch = 1u << 20;
constexpr std::size_t kRatioMemory = 8;
// What a job reads past its stretch at first; a block that runs further is read on demand.
constexpr std::uint64_t kReadPast = 128u << 10;
// A job stops at the first sync point after this much output (the writer goes on from there),
// and gives up past the hard limit: a stream without sync points would otherwise be held whole.
constexpr std::size_t kSoftOutput = 4u << 20;
constexpr std::size_t kHardOutput = 8u << 20;
// Decoding threads at most: a few keep up with one writer (it copies every byte into the
// file's pages), and each more holds its chunks' memory.
constexpr std::size_t kMostThreads = 8;
// Jobs decoded ahead of the writer beside one per thread: what the writer has not taken yet
// is held, and a process's fresh pages cost the file's pages their reuse of freed ones.
constexpr std::size_t kAhead = 2;
// The points where a taking-over reader may be told how far zlib got are kept this far back.
constexpr std::uint64_t kPointsKept = 1u << 20;
constexpr std::size_t kWindow = codecs::kInflateWindow;
constexpr std::uint16_t kDeflate = 8;
std::atomic<std::uint64_t> taken_from_chunks{0};

// Where the first sync mark (00 00 FF FF) lying whole in `in` at or after `from` ends, or 0.
// The pair FF FF is looked for first, 16 places at a time: it is rare in any data.
std::size_t sync_mark_end(std::span<const std::byte> in, std::size_t from) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(in.data());
  const std::size_t n = in.size();
  std::size_t m = from;
#if defined(__SSE2__)
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  for (; m + 19 <= n; m += 16) {
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + m + 2));
    const __m128i fourth = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + m + 3));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(third, ff), _mm_cmpeq_epi8(fourth, ff))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = m + static_cast<std::size_t>(__builtin_ctz(mask));
      if (b[at] == 0 && b[at + 1] == 0) return at + 4;
    }
  }
#endif
  for (; m + 4 <= n; ++m)
    if (b[m] == 0 && b[m + 1] == 0 && b[m + 2] == 0xFF && b[m + 3] == 0xFF) return m + 4;
  return 0;
}

using Window = std::array<std::byte, kWindow>;

// What one chunk's decoding holds: the inflater with its output, and the compressed bytes
// (not cleared before they are read over: a page cleared first costs twice).
struct Slot {
  codecs::MarkedInflater inflater;
  std::unique_ptr<std::byte[]> input;
  std::size_t capacity = 0;
  std::size_t size = 0;
  std::span<std::byte> bytes() { return {input.get(), size}; }
  void grow(std::size_t to) {
    if (to > capacity) {
      const std::size_t room = std::max(to, capacity * 2);
      auto more = std::make_unique_for_overwrite<std::byte[]>(room);
      if (size > 0) std::memcpy(more.get(), input.get(), size);
      input = std::move(more);
      capacity = room;
    }
    size = to;
  }
};

struct Chunk {
  // Set when the job is made: the start is the first sync point in [begin, end), or `exact`.
  std::uint64_t begin = 0, end = 0;
  std::optional<std::uint64_t> exact;
  std::promise<void> decoded_promise;
  std::future<void> decoded = decoded_promise.get_future();
  // Set by the job.
  bool has_start = false;
  std::uint64_t start = 0, input_end = 0;
  codecs::ChunkEnd how = codecs::ChunkEnd::Failed;
  std::unique_ptr<Slot> slot;  // holding the chunk's output with its markers
  std::size_t size = 0;
  // Set once the writer took it: where its output begins, the window before it, and, once a
  // worker replaced its markers (in the slot's buffer), its bytes and their CRC-32.
  std::uint64_t output_begin = 0;
  std::byte* bytes = nullptr;
  std::unique_ptr<Window> window_before;
  std::uint32_t crc = 0;
  std::promise<void> finished_promise;
  std::future<void> finished = finished_promise.get_future();
};

// A point reached, for telling a taking-over reader where zlib stood.
struct Point {
  std::uint64_t offset = 0, produced = 0;
  std::unique_ptr<Window> window;
};

std::span<const std::byte> last_bytes(const Window& w, std::uint64_t produced) {
  return std::span<const std::byte>(w).last(static_cast<std::size_t>(std::min<std::uint64_t>(produced, kWindow)));
}

class ChunkedCopy {
 public:
  ChunkedCopy(zip::Archive& archive, std::size_t index, const zip::EntryRecord& record, std::size_t threads)
      : archive_(archive),
        index_(index),
        record_(record),
        max_ahead_(threads + kAhead),
        pool_(std::make_unique<WorkerPool>(threads)) {
    // Spares go back without growing these, so that a finishing job never allocates.
    spare_slots_.reserve(2 * (max_ahead_ + threads) + 2);
  }
  ~ChunkedCopy() {
    cancelled_ = true;
    pool_.reset();  // before the chunks its jobs point at
  }

  std::expected<void, std::string> run(zip::EntryReader& reader, TargetFile& file, std::string_view name,
                                       std::vector<std::byte>& buffer);

 private:
  std::uint64_t stretch() const;
  void submit_ahead();
  void decode(Chunk& c);
  bool acceptable(const Chunk& c) const;
  void accept(std::unique_ptr<Chunk> c);
  std::expected<void, std::string> write_ready(TargetFile& file, std::string_view name, bool all);
  std::expected<void, std::string> hold(TargetFile& file, std::string_view name, const std::byte* data, std::size_t n);
  std::expected<void, std::string> fall_back(zip::EntryReader& reader, TargetFile& file, std::string_view name,
                                             std::vector<std::byte>& buffer);
  std::unique_ptr<Slot> take_slot();
  void give_slot(std::unique_ptr<Slot> slot);

  zip::Archive& archive_;
  std::size_t index_;
  const zip::EntryRecord& record_;
  std::size_t max_ahead_;
  std::atomic<bool> cancelled_{false};
  std::mutex spare_mutex_;
  std::vector<std::unique_ptr<Slot>> spare_slots_;

  std::uint64_t next_stretch_ = 0;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> ratios_;  // input and output of the last chunks taken
  std::uint64_t at_ = 0;        // compressed offset reached: a block boundary, all before it taken
  std::uint64_t produced_ = 0;  // output before at_
  Window window_{};             // the last 32 KiB of that output
  std::deque<Point> points_;    // earlier points reached, oldest first
  std::uint64_t written_ = 0;   // output handed to the file
  std::uint32_t crc_written_ = 0;
  std::deque<std::unique_ptr<Chunk>> ahead_;     // jobs given out, in stretch order
  std::deque<std::unique_ptr<Chunk>> accepted_;  // taken, not yet written
  std::unique_ptr<WorkerPool> pool_;
};

std::unique_ptr<Slot> ChunkedCopy::take_slot() {
  {
    std::lock_guard lock(spare_mutex_);
    if (!spare_slots_.empty()) {
      auto slot = std::move(spare_slots_.back());
      spare_slots_.pop_back();
      return slot;
    }
  }
  return std::make_unique<Slot>();
}

void ChunkedCopy::give_slot(std::unique_ptr<Slot> slot) {
  std::lock_guard lock(spare_mutex_);
  spare_slots_.push_back(std::move(slot));
}

std::uint64_t ChunkedCopy::stretch() const {
  std::uint64_t least = kMostStretch;
  for (const auto& [in, out] : ratios_)
    if (out > 0) least = std::min(least, std::max<std::uint64_t>(in, 1) * kChunkOutput / out);
  return ratios_.empty() ? kFirstStretch : std::clamp(least, kLeastStretch, kMostStretch);
}

void ChunkedCopy::submit_ahead() {
  const std::uint64_t size = record_.compressed_size;
  while (ahead_.size() < max_ahead_ && next_stretch_ < size) {
    auto c = std::make_unique<Chunk>();
    c->begin = next_stretch_;
    c->end = std::min(size, next_stretch_ + stretch());
    next_stretch_ = c->end;
    Chunk* at = c.get();
    ahead_.push_back(std::move(c));
    pool_->submit([this, at] { decode(*at); });
  }
}

void ChunkedCopy::decode(Chunk& c) {
  if (cancelled_) {
    c.decoded_promise.set_value();
    return;
  }
  try {
    const std::uint64_t total = record_.compressed_size;
    auto slot = take_slot();
    // The origin of `input` in the compressed data: the start itself, or far enough before the
    // stretch that a sync mark ending in it is seen whole.
    const std::uint64_t origin = c.exact ? *c.exact : c.begin - std::min<std::uint64_t>(c.begin, 4);
    auto read_to = [&](std::uint64_t end) {
      const std::size_t had = slot->size;
      slot->grow(static_cast<std::size_t>(end - origin));
      auto n = archive_.read_compressed(index_, origin + had, slot->bytes().subspan(had));
      return n && *n == slot->size - had;
    };
    slot->size = 0;
    bool ok = read_to(std::min(total, c.end + kReadPast));
    std::size_t start = 0;
    if (ok && !c.exact && c.begin > 0) {
      ok = false;
      // A start must end before the stretch does.
      const auto input = slot->bytes().first(std::min<std::size_t>(slot->size, static_cast<std::size_t>(c.end - origin) - 1));
      for (std::size_t from = 0;;) {
        const std::size_t at = sync_mark_end(input, from);
        if (at == 0) break;
        if (origin + at >= c.begin) {
          start = at;
          ok = true;
          break;
        }
        from = at - 3;
      }
    }
    if (ok) {
      c.has_start = true;
      c.start = origin + start;
      slot->inflater.start(start, {static_cast<std::size_t>(c.end - origin), kSoftOutput, kHardOutput});
      codecs::ChunkResult r;
      for (;;) {
        const bool complete = origin + slot->size == total;
        r = slot->inflater.decode(slot->bytes(), complete);
        if (r.end != codecs::ChunkEnd::NeedInput || cancelled_) break;
        if (!read_to(std::min(total, origin + slot->size + std::max<std::uint64_t>(slot->size, kLeastStretch)))) {
          r.end = codecs::ChunkEnd::Failed;
          break;
        }
      }
      if (r.end == codecs::ChunkEnd::Sync || r.end == codecs::ChunkEnd::Final) {
        c.size = r.output;
        c.input_end = origin + r.input_end;
        c.how = r.end;
        c.slot = std::move(slot);
      }
    }
    if (slot) give_slot(std::move(slot));
  } catch (const std::exception&) {
    // Out of memory on a worker: the chunk counts as not decoded, and the writer falls back.
    c.how = codecs::ChunkEnd::Failed;
  }
  c.decoded_promise.set_value();
}

bool ChunkedCopy::acceptable(const Chunk& c) const {
  if (c.how != codecs::ChunkEnd::Sync && c.how != codecs::ChunkEnd::Final) return false;
  if (c.start != at_ || c.size > record_.uncompressed_size - produced_) return false;
  if (c.how == codecs::ChunkEnd::Final && produced_ + c.size != record_.uncompressed_size) return false;
  // A marker reaching before the entry's first byte is a distance too far back.
  if (produced_ < kWindow) {
    const auto out = c.slot->inflater.output();
    const auto first_valid = static_cast<std::uint16_t>(codecs::kWindowMarker + (kWindow - produced_));
    if (std::any_of(out.begin(), out.end(), [&](std::uint16_t v) { return v >= codecs::kWindowMarker && v < first_valid; }))
      return false;
  }
  return true;
}

void ChunkedCopy::accept(std::unique_ptr<Chunk> c) {
  c->output_begin = produced_;
  c->window_before = std::make_unique<Window>(window_);
  // The window after the chunk is known from its own last 32 KiB: the rest of its markers are
  // replaced on a worker, and its CRC-32 taken there.
  const auto out = c->slot->inflater.output();
  if (c->size >= kWindow) {
    codecs::resolve(out.last(kWindow), *c->window_before, window_.data());
  } else {
    std::memmove(window_.data(), window_.data() + c->size, kWindow - c->size);
    codecs::resolve(out, *c->window_before, window_.data() + kWindow - c->size);
  }
  points_.push_back({at_, produced_, std::make_unique<Window>(*c->window_before)});
  ratios_.emplace_back(c->input_end - at_, c->size);
  if (ratios_.size() > kRatioMemory) ratios_.pop_front();
  at_ = c->input_end;
  produced_ += c->size;
  taken_from_chunks += c->size;
  while (points_.size() > 2 && points_[1].offset + kPointsKept <= points_.back().offset) points_.pop_front();
  Chunk* chunk = c.get();
  accepted_.push_back(std::move(c));
  // The writer waits for this one, and the jobs ahead of it only add to what is held.
  pool_->submit_first([chunk] {
    chunk->bytes = chunk->slot->inflater.resolve_output(*chunk->window_before).data();
    chunk->crc = libdeflate_crc32(0, chunk->bytes, chunk->size);
    chunk->finished_promise.set_value();
  });
}

std::expected<void, std::string> ChunkedCopy::hold(TargetFile& file, std::string_view name, const std::byte* data,
                                                   std::size_t n) {
  if (auto w = file.hold(data, n); !w) {
    (void)file.flush();
    return std::unexpected(entry_extract_error(name, w.error()));
  }
  return {};
}

// Writes the chunks taken whose end lies a whole copy buffer before the point reached (or all):
// a reader taking over later may have to hand out the last of them itself.
std::expected<void, std::string> ChunkedCopy::write_ready(TargetFile& file, std::string_view name, bool all) {
  while (!accepted_.empty()) {
    Chunk& c = *accepted_.front();
    if (!all && c.output_begin + c.size + kCopyBufferSize > produced_) break;
    c.finished.wait();
    if (auto w = hold(file, name, c.bytes, c.size); !w) return w;
    crc_written_ = static_cast<std::uint32_t>(crc32_combine(crc_written_, c.crc, static_cast<z_off_t>(c.size)));
    written_ += c.size;
    give_slot(std::move(c.slot));
    accepted_.pop_front();
  }
  return {};
}

std::expected<void, std::string> ChunkedCopy::fall_back(zip::EntryReader& reader, TargetFile& file,
                                                        std::string_view name, std::vector<std::byte>& buffer) {
  auto copy = [&](zip::EntryReader& from) -> std::expected<void, std::string> {
    auto copied = copy_into_target(from, file, name, buffer);
    if (!copied) return std::unexpected(copied.error());
    return {};
  };
  if (produced_ == 0) return copy(reader);
  for (auto& c : accepted_) c->finished.wait();
  const zip::DeflatePoint at{at_, produced_, last_bytes(window_, produced_)};
  std::vector<zip::DeflatePoint> points;
  for (const auto& p : points_) points.push_back({p.offset, p.produced, last_bytes(*p.window, p.produced)});
  auto from = archive_.deflate_handover(index_, points, at, kCopyBufferSize);
  if (!from) return std::unexpected(entry_extract_error(name, from.error()));
  // What lies before the handover is ours to write, as the reader from the start would have.
  for (auto& c : accepted_) {
    const std::uint64_t begin = std::max(written_, c->output_begin);
    const std::uint64_t end = std::min(*from, c->output_begin + c->size);
    if (begin >= end) continue;
    const std::byte* data = c->bytes + (begin - c->output_begin);
    const auto n = static_cast<std::size_t>(end - begin);
    if (auto w = hold(file, name, data, n); !w) return w;
    crc_written_ = libdeflate_crc32(crc_written_, data, n);
    written_ = end;
  }
  auto rest = archive_.resume_deflate(index_, at, written_, crc_written_);
  if (!rest) return std::unexpected(entry_extract_error(name, rest.error()));
  return copy(**rest);
}

std::expected<void, std::string> ChunkedCopy::run(zip::EntryReader& reader, TargetFile& file, std::string_view name,
                                                   std::vector<std::byte>& buffer) {
  for (;;) {
    submit_ahead();
    if (auto w = write_ready(file, name, false); !w) return w;
    std::unique_ptr<Chunk> next;
    if (!ahead_.empty()) {
      Chunk& front = *ahead_.front();
      front.decoded.wait();
      if (!front.has_start || front.start < at_) {
        if (front.slot) give_slot(std::move(front.slot));
        ahead_.pop_front();
        continue;
      }
      if (front.start == at_) {
        next = std::move(ahead_.front());
        ahead_.pop_front();
      }
    }
    if (!next) {
      // The chunk before stopped short of the next job's start (its output limit, or a false
      // sync point the job started at): the writer decodes on from where it stopped.
      if (at_ >= record_.compressed_size) return fall_back(reader, file, name, buffer);
      next = std::make_unique<Chunk>();
      next->exact = at_;
      next->begin = at_;
      next->end = ahead_.empty() ? record_.compressed_size : ahead_.front()->start;
      decode(*next);
    }
    if (!acceptable(*next)) return fall_back(reader, file, name, buffer);
    const bool final = next->how == codecs::ChunkEnd::Final;
    accept(std::move(next));
    if (!final) continue;

    std::uint32_t crc = crc_written_;
    for (auto& c : accepted_) {
      c->finished.wait();
      crc = static_cast<std::uint32_t>(crc32_combine(crc, c->crc, static_cast<z_off_t>(c->size)));
    }
    if (crc != record_.crc32) {
      // The reader from the last chunk's start meets the mismatch and says so in its words.
      Chunk& last = *accepted_.back();
      at_ = points_.back().offset;
      produced_ = last.output_begin;
      window_ = *last.window_before;
      points_.pop_back();
      give_slot(std::move(last.slot));
      accepted_.pop_back();
      return fall_back(reader, file, name, buffer);
    }
    if (auto w = write_ready(file, name, true); !w) return w;
    if (auto w = file.write_blocks(); !w) {
      (void)file.flush();
      return std::unexpected(entry_extract_error(name, w.error()));
    }
    if (auto f = file.flush(); !f) return std::unexpected(entry_save_error(name, f.error()));
    return {};
  }
}

}  // namespace

std::uint64_t bytes_taken_from_chunks() { return taken_from_chunks; }

bool inflates_in_chunks(const zip::EntryRecord& record) {
  return !record.encrypted() && record.method == kDeflate &&
         (record.compressed_size > zip::kWholeEntryLimit || record.uncompressed_size > zip::kWholeEntryLimit);
}

std::expected<void, std::string> copy_in_chunks(zip::Archive& archive, std::size_t index,
                                                const zip::EntryRecord& record, zip::EntryReader& reader,
                                                TargetFile& file, std::string_view name,
                                                std::vector<std::byte>& buffer, std::size_t threads) {
  ChunkedCopy copy(archive, index, record, std::min(threads, kMostThreads));
  return copy.run(reader, file, name, buffer);
}

}  // namespace qlb::engine
