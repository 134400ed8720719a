// Entries of a new ZIP archive read and compressed ahead of the writer. The sources are still
// opened and read one at a time and in archive order (on a thread of their own when there are
// worker threads, else on the caller's), so a source that fails does so at its own place in the
// order and no later source has been touched; after an entry read in pieces, nothing further is
// read until the writer has taken all of it. The compression of whole small entries and of the
// pieces of large ones moves to the worker threads, and with a password the WinZip AES
// encryption of whole entries and every entry's key derivation too. What is held ahead is
// bounded by a number of entries or pieces and a byte budget, both in proportion to the
// threads, never by the size of a file. Small whole entries go to the workers in runs, one job
// per run: waking a thread per small entry cost more than compressing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "quillbark/common/byte_buffer.hpp"
#include "quillbark/zip/aes_entry.hpp"
#include "worker_pool.hpp"

namespace qlb::engine {

// A source being read; interrupted reads are repeated.
class SourceFile {
 public:
  explicit SourceFile(int fd) : fd_(fd) {}
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();
  std::expected<std::size_t, std::string> read(std::span<std::byte> out);
  int descriptor() const { return fd_; }

 private:
  int fd_;
};

struct AheadSource {
  std::string path;
  std::uint64_t size = 0;  // as gathered: only sizes the reading
};

// One entry as the writer takes it, in order, or one piece of an entry too large to compress
// whole: then `piece` is set, `compressed` holds the piece (see zip/deflate_pieces.hpp; `data`
// when storing), and the writer takes the entry's next piece until `last_piece`.
struct PreparedEntry {
  std::optional<std::string> open_error;  // the source could not be opened (system error text)
  ByteBuffer data;                        // what was read
  std::uint64_t length = 0;               // bytes read
  std::optional<std::string> read_error;  // a read failed after `data`
  bool piece = false;
  bool last_piece = false;
  bool deflated = false;                  // `compressed` holds the whole entry as raw Deflate
  ByteBuffer compressed;
  std::uint32_t crc = 0;
  std::optional<std::string> compress_error;
  // With a password: the entry's keys, derived ahead (none when that failed: the writer derives
  // them itself and reports the failure at the entry's start). When `sealed`, they have already
  // encrypted the entry's whole data, `compressed` or `data`.
  std::optional<zip::AesEntry> aes;
  bool sealed = false;
};

class CompressAhead {
 public:
  // `level` 0 stores (nothing to compress ahead); `threads` 1 compresses on the caller's thread.
  // A `password` encrypts every entry with WinZip AES-256.
  CompressAhead(std::span<const AheadSource> sources, int level, std::optional<std::string> password,
                std::size_t threads);
  CompressAhead(const CompressAhead&) = delete;
  CompressAhead& operator=(const CompressAhead&) = delete;
  ~CompressAhead();

  // The next entry or piece, once read and compressed. The entry taken before must be done with
  // when this is called, since it may open the next sources.
  PreparedEntry take();
  // An entry the writer is done with: its buffers serve the next reads instead of new memory,
  // whose first touch (a page fault and a zeroed page each 4 KiB) costs more than the read.
  void give_back(PreparedEntry&& entry);

 private:
  // A run of whole entries compressed by one job, or one piece of an entry read in pieces.
  struct Slot {
    std::vector<PreparedEntry> entries;
    std::size_t taken = 0;  // entries the writer has taken
    std::uint64_t held = 0;
    std::promise<void> done;
    std::future<void> ready;
    bool first_piece = false;
    ByteBuffer before;    // the input before a piece, which primes its compression
    bool handed = false;  // a job or the writer has it: the reader no longer touches it
  };
  enum class Step { read, close_run, wait, end };
  Step next_step() const;  // with `mutex_` held
  void fill();
  void read_ahead();
  Slot& open_slot();
  void read_next(Slot& slot);
  void read_one(Slot& slot);
  void halt();
  void end_pieces();
  void hold(Slot& slot, std::uint64_t bytes);
  void finish(Slot& slot);
  bool needs_job(const Slot& slot, const PreparedEntry& e) const;
  void hand(Slot& slot);
  void close_run();
  void read_piece(Slot& slot);
  void submit_piece(Slot& slot, bool end);
  void compress_run(Slot& slot);
  void release_read_bytes(Slot& slot);
  void prepare(const Slot& slot, PreparedEntry& e) const;
  void derive_keys(PreparedEntry& e) const;
  void seal(PreparedEntry& e) const;
  void run(Slot& slot, void (CompressAhead::*job)(Slot&));
  void warm_up();
  void warm(std::size_t size);
  ByteBuffer spare_buffer(std::size_t size);
  void keep_spare(ByteBuffer&& b);

  std::span<const AheadSource> sources_;
  int level_;
  std::optional<std::string> password_;
  std::size_t next_read_ = 0;
  Slot* open_ = nullptr;         // the run being read, not yet handed to a job: always the last slot
  std::uint64_t open_bytes_ = 0;  // the gathered sizes in it
  bool halted_ = false;  // the last slot read stopped short: read nothing further until it is taken
  std::unique_ptr<SourceFile> piece_source_;  // the entry being read in pieces, while it lasts
  ByteBuffer piece_tail_;                     // the end of its last piece, to prime the next
  std::size_t max_slots_;
  std::uint64_t budget_;
  std::uint64_t held_ = 0;
  std::vector<ByteBuffer> spares_;       // emptied buffers with their capacity, for the next reads
  std::uint64_t spare_bytes_ = 0;
  std::deque<Slot> slots_;                // before `pool_`: the pool is stopped before the slots go
  std::unique_ptr<WorkerPool> pool_;
  // Guards the number and order of `slots_`, `held_`, `halted_`, `stopping_` and the spares;
  // a slot's contents pass between threads through its `done` promise instead.
  std::mutex mutex_;
  std::condition_variable changed_;  // a slot added or taken, the reading resumed or stopped
  bool stopping_ = false;
  bool reader_waits_ = false;  // for room ahead
  bool writer_waits_ = false;  // for a slot
  std::jthread reader_;              // with a pool: reads the sources, in order, instead of `take`
};

}  // namespace qlb::engine
