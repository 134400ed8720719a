// ZIP entries opened and decoded ahead of the writer on worker threads. ZIP entries are
// independent of each other, so a worker can check an entry's password (for WinZip AES: derive
// the key, compare the verification value), decrypt, inflate and check it long before the writer
// reaches it; the writer still creates every file in selection order and meets each entry's
// failure at that entry's own turn, with the same text and the same bytes on disk as when it
// reads the entry itself: a failing entry hands over exactly the data it would hand the writer.
//
// Only whole entries go ahead (both sizes at most zip::kWholeEntryLimit); larger ones stream on
// the writer's thread. What is held is bounded by a number of entries and a byte budget, both
// in proportion to the threads. Small entries go to the workers in runs, one job per run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillbark/common/byte_buffer.hpp"
#include "quillbark/zip/zip.hpp"
#include "worker_pool.hpp"

namespace qlb::engine {

// Frees what an entry's bytes stand for. The small entries of a run share one block, so that the
// writer frees once per run rather than once per entry (a free of another thread's memory takes
// that thread's allocator lock): the run's last entry owns the block, the others nothing, and
// they are written out before the last one is taken.
struct EntryBytesDeleter {
  std::byte* block = nullptr;  // what to free instead of the bytes themselves
  bool owns = true;
  std::size_t size = 0;  // of what is freed, as taken from `qlb::detail::allocate_bytes`
  void operator()(std::byte* bytes) const {
    if (owns) qlb::detail::release_bytes(block ? block : bytes, size);
  }
};
using EntryBytes = std::unique_ptr<std::byte[], EntryBytesDeleter>;

// One entry as a worker left it.
struct DecodedEntry {
  bool done_ahead = false;                 // false: the worker could not take it; the writer reads it itself
  std::optional<std::string> open_error;   // the reader's text when the entry could not be opened
  EntryBytes data;                         // the decoded bytes, `length` of them
  std::size_t length = 0;
  std::size_t capacity = 0;                // of `data` when it is a buffer of its own, else 0
  std::optional<std::string> read_error;   // the reading stopped with this text after `data`
};

// An entry worth decoding ahead: its position, method (Stored or Deflate), sizes, and whether
// the password goes with it.
struct AheadJob {
  std::size_t position = 0;
  std::uint16_t method = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  bool with_password = false;
};

class DecodeAhead {
 public:
  // `plan[i]` is the job for the i-th item of the selection, or none when the writer reads that
  // item itself. Every record in the plan must have been read already. `threads` 1 or fewer:
  // nothing goes ahead.
  DecodeAhead(zip::Archive& archive, std::vector<std::optional<AheadJob>> plan, std::optional<std::string> password,
              std::size_t threads);
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;
  ~DecodeAhead();

  // Whether item `i` of the selection is decoded ahead.
  bool planned(std::size_t i) const { return pool_ && plan_[i].has_value(); }
  // The next planned item once decoded; the planned items are taken in selection order.
  DecodedEntry take();
  // An entry the writer is done with: its buffer may serve a later one.
  void give_back(DecodedEntry entry);

 private:
  // A run of planned items decoded by one worker in one job: waking a thread per small entry
  // cost more than decoding it.
  struct Slot {
    std::vector<std::size_t> items;
    std::vector<DecodedEntry> entries;
    std::size_t taken = 0;
    std::uint64_t cost = 0;
    std::promise<void> done;
    std::future<void> ready;
  };
  void fill();
  void decode(Slot& slot);
  // `place`: where the bytes go in the run's shared block, or none for a buffer of the entry's own.
  void decode_one(const AheadJob& job, DecodedEntry& e, std::byte* place);
  EntryBytes buffer_for(std::size_t size, std::size_t& capacity);

  zip::Archive& archive_;
  std::vector<std::optional<AheadJob>> plan_;
  std::optional<std::string> password_;
  std::size_t next_ = 0;  // the next item of the plan to hand to a worker
  std::size_t max_slots_;
  std::uint64_t budget_;
  std::atomic<std::uint64_t> held_{0};  // bytes the slots hold or may hold while decoding
  std::mutex spare_mutex_;
  // Large buffers the writer gave back, with their capacities: fresh pages from the system cost
  // a fault each, which for large entries took more time than inflating them.
  std::vector<std::pair<EntryBytes, std::size_t>> spare_;
  std::uint64_t spare_bytes_ = 0;
  std::deque<Slot> slots_;              // before `pool_`: the pool is stopped before the slots go
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace qlb::engine
