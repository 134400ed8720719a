#include "decode_ahead.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "extraction_frame.hpp"

namespace qlb::engine {
namespace {

// Bytes held ahead per decoding thread, and entries held ahead per thread: with many small
// entries the count bounds what waits, with large ones the bytes do. Inflating a large entry
// takes about twice as long as writing it, so a few threads keep the writer busy with large
// entries; more bytes ahead would only cost memory (and page faults for it).
constexpr std::uint64_t kBudgetPerThread = 16u << 20;
constexpr std::size_t kBudgetThreads = 3;
constexpr std::size_t kSlotsPerThread = 4;
// The most entries and bytes one job takes in a run. A run's entries are decoded into one
// block cut from memory mapped in large pages and reused: the writer's system calls read it
// from there, and on a virtual machine the kernel's first reading of each 4 KiB page of
// memory costs about as much as writing a small file.
constexpr std::size_t kRunEntries = 128;
constexpr std::uint64_t kRunBytes = qlb::detail::kLargeBufferFrom;
// What the reader keeps besides the output while it decodes: its read buffer and, for
// Deflate, the whole compressed entry (it inflates straight into the output).
constexpr std::uint64_t kReaderOverhead = 64u << 10;
constexpr std::uint16_t kDeflate = 8;
// Buffers from this size on are kept for reuse, in steps of this size; smaller ones come and
// go through the allocator, which reuses them well on its own.
constexpr std::size_t kSpareStep = 1u << 20;

std::uint64_t reader_cost(const AheadJob& job) {
  return (job.method == kDeflate ? job.compressed_size : 0) + kReaderOverhead;
}

}  // namespace

DecodeAhead::DecodeAhead(zip::Archive& archive, std::vector<std::optional<AheadJob>> plan,
                         std::optional<std::string> password, std::size_t threads)
    : archive_(archive),
      plan_(std::move(plan)),
      password_(std::move(password)),
      max_slots_(std::max<std::size_t>(threads, 1) * kSlotsPerThread),
      budget_(std::clamp<std::size_t>(threads, 1, kBudgetThreads) * kBudgetPerThread) {
  if (threads > 1 && std::any_of(plan_.begin(), plan_.end(), [](const auto& j) { return j.has_value(); }))
    pool_ = std::make_unique<WorkerPool>(threads);
}

DecodeAhead::~DecodeAhead() { pool_.reset(); }

DecodedEntry DecodeAhead::take() {
  fill();
  Slot& front = slots_.front();
  front.ready.wait();
  DecodedEntry entry = std::move(front.entries[front.taken++]);
  held_ -= entry.length;
  if (front.taken == front.entries.size()) {
    slots_.pop_front();
    fill();
  }
  return entry;
}

void DecodeAhead::give_back(DecodedEntry entry) {
  if (entry.capacity < kSpareStep) return;
  std::lock_guard lock(spare_mutex_);
  if (spare_bytes_ + entry.capacity > budget_) return;
  spare_bytes_ += entry.capacity;
  spare_.emplace_back(std::move(entry.data), entry.capacity);
}

EntryBytes DecodeAhead::buffer_for(std::size_t size, std::size_t& capacity) {
  if (size >= kSpareStep) {
    std::lock_guard lock(spare_mutex_);
    for (auto& [buffer, cap] : spare_) {
      if (cap < size) continue;
      auto found = std::move(buffer);
      capacity = cap;
      spare_bytes_ -= cap;
      std::swap(buffer, spare_.back().first);
      std::swap(cap, spare_.back().second);
      spare_.pop_back();
      return found;
    }
    capacity = (size + kSpareStep - 1) / kSpareStep * kSpareStep;
  } else {
    capacity = size;
  }
  return EntryBytes(static_cast<std::byte*>(qlb::detail::allocate_bytes(capacity)),
                    EntryBytesDeleter{nullptr, true, capacity});
}

void DecodeAhead::fill() {
  while (next_ < plan_.size()) {
    if (!plan_[next_]) {
      ++next_;
      continue;
    }
    const std::uint64_t first_cost = plan_[next_]->uncompressed_size + reader_cost(*plan_[next_]);
    if (!slots_.empty() && (slots_.size() >= max_slots_ || held_ + first_cost > budget_)) return;
    Slot& slot = slots_.emplace_back();
    slot.ready = slot.done.get_future();
    // A run ends at its size limits, at an item the writer reads itself, or before a large entry.
    // Its entries are decoded one after another, so it holds at most every output and one reader.
    std::uint64_t outputs = 0, reading = 0;
    for (; next_ < plan_.size() && plan_[next_] && slot.items.size() < kRunEntries; ++next_) {
      const AheadJob& job = *plan_[next_];
      const std::uint64_t cost = outputs + job.uncompressed_size + std::max(reading, reader_cost(job));
      if (!slot.items.empty() && cost > kRunBytes) break;
      slot.items.push_back(next_);
      outputs += job.uncompressed_size;
      reading = std::max(reading, reader_cost(job));
      slot.cost = cost;
    }
    slot.entries.resize(slot.items.size());
    held_ += slot.cost;
    Slot* at = &slot;  // deque slots stay in place while others are added or taken
    pool_->submit([this, at] { decode(*at); });
  }
}

void DecodeAhead::decode(Slot& slot) {
  // A run that fits in a block shares one (a run of more than one entry always does).
  std::byte* block = nullptr;
  std::size_t run_size = 0;
  for (std::size_t item : slot.items) run_size += static_cast<std::size_t>(plan_[item]->uncompressed_size);
  if (run_size > 0 && run_size <= kRunBytes) {
    try {
      block = static_cast<std::byte*>(qlb::detail::allocate_bytes(run_size));
    } catch (const std::exception&) {
      // Out of memory: each entry tries a buffer of its own.
    }
  }
  std::uint64_t kept = 0;
  std::size_t at = 0;
  for (std::size_t k = 0; k < slot.items.size(); ++k) {
    const AheadJob& job = *plan_[slot.items[k]];
    decode_one(job, slot.entries[k], block ? block + at : nullptr);
    at += static_cast<std::size_t>(job.uncompressed_size);
    kept += slot.entries[k].length;
  }
  if (block) {
    DecodedEntry& last = slot.entries.back();
    std::byte* bytes = block + (at - static_cast<std::size_t>(plan_[slot.items.back()]->uncompressed_size));
    last.data = EntryBytes(bytes, EntryBytesDeleter{block, true, run_size});
  }
  held_ -= slot.cost - kept;
  slot.done.set_value();
}

void DecodeAhead::decode_one(const AheadJob& job, DecodedEntry& e, std::byte* place) {
  try {
    std::optional<std::string_view> password;
    if (job.with_password) password = *password_;
    auto reader = archive_.open_entry(job.position, password);
    if (!reader) {
      e.open_error = reader.error();
    } else {
      // Read as the writer reads, piece by piece, so that a failing entry stops where it would.
      // A whole Deflate entry fails before it hands out anything or after all of it, whatever
      // the pieces: it is read in one piece, which the reader inflates straight into.
      const auto size = static_cast<std::size_t>(job.uncompressed_size);
      const std::size_t piece_size = job.method == kDeflate ? std::max(size, kCopyBufferSize) : kCopyBufferSize;
      if (place) e.data = EntryBytes(place, EntryBytesDeleter{nullptr, false});
      else e.data = buffer_for(size, e.capacity);
      std::byte scratch[kCopyBufferSize];
      for (;;) {
        const bool room = size - e.length >= piece_size;
        std::span<std::byte> piece = room ? std::span(e.data.get() + e.length, piece_size) : std::span(scratch);
        auto n = (*reader)->read(piece);
        if (!n) {
          e.read_error = n.error();
          break;
        }
        if (*n == 0) break;
        // The reader never hands out more than the declared size.
        if (!room) std::memcpy(e.data.get() + e.length, scratch, std::min(*n, size - e.length));
        e.length += std::min(*n, size - e.length);
      }
    }
    e.done_ahead = true;
  } catch (const std::exception&) {
    // Out of memory on a worker must not end the program: the writer reads the entry itself.
    e = DecodedEntry{};
  }
}

}  // namespace qlb::engine
