#include "compress_ahead.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "quillbark/common/os_error.hpp"
#include "quillbark/zip/deflate_pieces.hpp"
#include "quillbark/zip/deflate_whole.hpp"
#include "shared_read.hpp"

namespace qlb::engine {
namespace {

// Bytes read ahead per compressing thread; with the entry count below it bounds what is held.
// Two whole entries of 8 MiB per thread: with one, the reader waited on each compression to end
// before reading on, and reached the small files after the large ones were nearly done.
constexpr std::uint64_t kBudgetPerThread = 16u << 20;
constexpr std::size_t kSlotsPerThread = 4;
constexpr std::size_t kFirstRead = 64 * 1024;
// The pieces of an entry too large to compress whole: enough of them in flight to keep every
// thread busy, each large enough that priming it with the window before it costs little.
constexpr std::size_t kPieceSize = 1u << 20;
// The most entries and gathered bytes one job takes in a run.
constexpr std::size_t kRunEntries = 32;
constexpr std::uint64_t kRunBytes = 1u << 20;
// Read buffers from this size on are made ready by the idle workers at the start.
constexpr std::size_t kWarmFrom = 1u << 20;
// Entries from this size on are read by the reader and the free workers together.
constexpr std::uint64_t kSharedReadFrom = 2u << 20;

}  // namespace

SourceFile::~SourceFile() { ::close(fd_); }

std::expected<std::size_t, std::string> SourceFile::read(std::span<std::byte> out) {
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
}

CompressAhead::CompressAhead(std::span<const AheadSource> sources, int level, std::optional<std::string> password,
                             std::size_t threads)
    : sources_(sources),
      level_(level),
      password_(std::move(password)),
      max_slots_(std::max<std::size_t>(threads, 1) * kSlotsPerThread),
      budget_(std::max<std::size_t>(threads, 1) * kBudgetPerThread) {
  if (threads > 1 && (level_ > 0 || password_)) {
    pool_ = std::make_unique<WorkerPool>(threads);
    // Reading on a thread of its own overlaps it with the writing, the other half of the
    // work that cannot be spread; the order of the reads is the same.
    reader_ = std::jthread([this] { read_ahead(); });
    warm_up();
  }
}

// The read buffers of the first entries are touched page by page on the workers, which have
// nothing else to do yet: new memory costs a fault per page, which the reader alone would pay
// for each of them while the workers wait for their first entries.
void CompressAhead::warm_up() {
  std::uint64_t planned = 0;
  for (std::size_t i = 1; i < sources_.size(); ++i) {  // the reader starts on the first at once
    const std::uint64_t size = sources_[i].size;
    if (size > zip::deflate_whole_limit()) break;  // pieces: their buffers come back at once
    const std::size_t want = std::clamp<std::uint64_t>(size + 1, kFirstRead, zip::deflate_whole_limit());
    if (planned + want > budget_) break;
    planned += want;
    if (want >= kWarmFrom) pool_->submit([this, want] { warm(want); });
  }
}

void CompressAhead::warm(std::size_t size) {
  try {
    ByteBuffer b(size);
    for (std::size_t at = 0; at < size; at += 4096) b[at] = std::byte{0};
    std::lock_guard lock(mutex_);
    keep_spare(std::move(b));
  } catch (const std::exception&) {  // out of memory: the reader takes new memory as before
  }
}

CompressAhead::~CompressAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (reader_.joinable()) reader_.join();  // before the pool: the reader hands it jobs
  pool_.reset();
}

PreparedEntry CompressAhead::take() {
  Slot* front = nullptr;
  {
    std::unique_lock lock(mutex_);
    // With nothing held, the entry that stopped the reading has been handled: go on after it.
    if (slots_.empty() && halted_) {
      halted_ = false;
      if (reader_waits_) changed_.notify_all();
    }
    if (reader_.joinable()) {
      writer_waits_ = true;
      changed_.wait(lock, [this] { return !slots_.empty(); });
      writer_waits_ = false;
    } else {
      lock.unlock();
      fill();
      lock.lock();
    }
    front = &slots_.front();  // only this thread takes slots: it stays in place
  }
  front->ready.wait();
  PreparedEntry entry = std::move(front->entries[front->taken++]);
  if (front->taken == front->entries.size()) {
    std::lock_guard lock(mutex_);
    held_ -= front->held;
    slots_.pop_front();
    if (reader_waits_) changed_.notify_all();
  }
  return entry;
}

CompressAhead::Step CompressAhead::next_step() const {
  if (!piece_source_ && next_read_ >= sources_.size()) return open_ ? Step::close_run : Step::end;
  if (halted_) return open_ ? Step::close_run : Step::wait;
  const std::uint64_t size = piece_source_ ? kPieceSize : sources_[next_read_].size;
  const std::uint64_t want = std::min<std::uint64_t>(size, zip::deflate_whole_limit());
  if (open_) {
    // A run takes whole entries up to its limits and only while the budget lasts: the reader
    // hands it to a job before it would wait, since the writer may be waiting for it.
    const bool joins = !piece_source_ && size <= zip::deflate_whole_limit() && open_->entries.size() < kRunEntries &&
                       open_bytes_ + want <= kRunBytes && held_ + want <= budget_;
    return joins ? Step::read : Step::close_run;
  }
  const bool room = slots_.empty() || (slots_.size() < max_slots_ && held_ + want <= budget_);
  return room ? Step::read : Step::wait;
}

// Without a pool: on the writer's thread, until the budget is used.
void CompressAhead::fill() {
  for (;;) {
    Step step;
    Slot* slot = nullptr;
    {
      std::lock_guard lock(mutex_);
      step = next_step();
      if (step == Step::read) slot = &open_slot();
    }
    if (step == Step::close_run) {
      close_run();
    } else if (step == Step::read) {
      read_next(*slot);
    } else {
      return;
    }
  }
}

void CompressAhead::read_ahead() {
  for (;;) {
    Step step;
    Slot* slot = nullptr;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopping_) return;
        step = next_step();
        if (step != Step::wait) break;
        reader_waits_ = true;
        changed_.wait(lock);
        reader_waits_ = false;
      }
      if (step == Step::end) return;  // every source has been read
      if (step == Step::read) {
        slot = &open_slot();
        if (writer_waits_) changed_.notify_all();
      }
    }
    if (step == Step::close_run) {
      close_run();
    } else {
      read_next(*slot);
    }
  }
}

// With `mutex_` held: the run being read, or a new slot for the next run or piece.
CompressAhead::Slot& CompressAhead::open_slot() {
  if (open_) return *open_;
  Slot& slot = slots_.emplace_back();
  slot.ready = slot.done.get_future();
  if (piece_source_) {
    slot.entries.reserve(1);
  } else {
    slot.entries.reserve(kRunEntries);  // entries are added in place, never moved
    open_ = &slot;
    open_bytes_ = 0;
  }
  return slot;
}

void CompressAhead::read_next(Slot& slot) {
  try {
    if (piece_source_) {
      slot.entries.emplace_back();
      read_piece(slot);
    } else {
      read_one(slot);
    }
  } catch (const std::exception& ex) {
    // Out of memory while reading: the entry fails with it at its turn and nothing after it is read.
    if (slot.handed || slot.entries.empty()) return;
    slot.entries.back().read_error = ex.what();
    end_pieces();
    if (open_ == &slot) open_ = nullptr;
    finish(slot);  // the writer compresses the run's other entries itself
  }
}

void CompressAhead::halt() {
  std::lock_guard lock(mutex_);
  halted_ = true;
}

// The entry read in pieces (if any) is over; nothing further is read until the writer has taken it.
void CompressAhead::end_pieces() {
  piece_source_.reset();
  piece_tail_ = {};
  halt();
}

void CompressAhead::hold(Slot& slot, std::uint64_t bytes) {
  slot.held += bytes;
  std::lock_guard lock(mutex_);
  held_ += bytes;
}

void CompressAhead::finish(Slot& slot) {
  slot.handed = true;
  slot.done.set_value();  // the writer may take the slot from here on
}

bool CompressAhead::needs_job(const Slot& slot, const PreparedEntry& e) const {
  if (e.open_error) return false;
  if (e.piece) return (level_ > 0 && e.length > 0) || (password_ && slot.first_piece);
  if (e.read_error) return password_.has_value();
  return level_ > 0 || password_;
}

// The run (or piece) is complete: to a job when any of it needs one, else straight to the writer.
void CompressAhead::hand(Slot& slot) {
  if (open_ == &slot) open_ = nullptr;
  if (std::any_of(slot.entries.begin(), slot.entries.end(), [&](const PreparedEntry& e) { return needs_job(slot, e); }))
    return run(slot, &CompressAhead::compress_run);
  finish(slot);
}

void CompressAhead::close_run() {
  Slot& slot = *open_;
  try {
    hand(slot);
  } catch (const std::exception& ex) {
    // Out of memory queueing the job: the run's last entry fails with it and nothing after it is read.
    if (slot.handed) return;
    slot.entries.back().read_error = ex.what();
    halt();
    finish(slot);
  }
}

void CompressAhead::read_one(Slot& slot) {
  const AheadSource& source = sources_[next_read_++];
  PreparedEntry& e = slot.entries.emplace_back();
  const std::size_t cap = zip::deflate_whole_limit();
  open_bytes_ += std::min<std::uint64_t>(source.size, cap);
  int fd = ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    e.open_error = os_error_text(errno);
    halt();
    return close_run();
  }
  auto file = std::make_unique<SourceFile>(fd);
  if (source.size > cap) {  // too large to compress whole: read and compress it in pieces
    piece_source_ = std::move(file);
    slot.first_piece = true;
    return read_piece(slot);
  }
  std::size_t got = 0;
  e.data = spare_buffer(std::clamp<std::uint64_t>(source.size + 1, kFirstRead, cap));
  if (pool_ && source.size >= kSharedReadFrom) {
    // The gathered length read at once; the reading then goes on from there until a read gives 0.
    const SharedRead shared = read_shared(file->descriptor(), std::span<std::byte>(e.data).first(source.size), *pool_);
    got = shared.got;
    if (shared.error != 0)
      e.read_error = os_error_text(shared.error);
    else if (::lseek(file->descriptor(), static_cast<off_t>(got), SEEK_SET) < 0)
      e.read_error = os_error_text(errno);
    if (e.read_error) halt();
  }
  while (!e.read_error) {
    if (got == e.data.size()) {
      if (got == cap) {  // grew past what is compressed whole: what was read is the first piece, ending the run
        piece_source_ = std::move(file);
        slot.first_piece = true;
        return submit_piece(slot, false);
      }
      e.data.resize(std::min(cap, got * 2));
    }
    auto n = file->read(std::span<std::byte>(e.data).subspan(got));
    if (!n) {
      e.read_error = n.error();
      halt();
      break;
    }
    if (*n == 0) break;
    got += *n;
    // A read short of the room it was given ended where the file did at that moment; at the
    // gathered length the file has not grown since, and one more read would only give 0.
    if (got == source.size && got < e.data.size()) break;
  }
  e.data.resize(got);
  e.length = got;
  hold(slot, got);
  if (e.read_error) return close_run();  // the writer takes what was read and fails
  if (level_ > 0) {
    e.compressed = spare_buffer(zip::deflate_whole_bound(got));  // sized here, so the worker never allocates
    e.compressed.clear();
  }
}

// Into the slot's last entry.
void CompressAhead::read_piece(Slot& slot) {
  PreparedEntry& e = slot.entries.back();
  e.data = spare_buffer(kPieceSize);
  std::size_t got = 0;
  bool end = false;
  while (got < e.data.size()) {
    auto n = piece_source_->read(std::span<std::byte>(e.data).subspan(got));
    if (!n) e.read_error = n.error();
    if (!n || *n == 0) {
      end = true;
      break;
    }
    got += *n;
  }
  e.data.resize(got);
  submit_piece(slot, end);
}

// `end`: the source ended (or failed) with this piece. Each piece is primed with the end of the
// one before, kept here before the piece goes to a worker.
void CompressAhead::submit_piece(Slot& slot, bool end) {
  PreparedEntry& e = slot.entries.back();
  e.piece = true;
  e.last_piece = end;
  e.length = e.data.size();
  hold(slot, e.length);
  slot.before = std::move(piece_tail_);
  const std::size_t keep = std::min(e.data.size(), zip::kDeflateWindow);
  piece_tail_.assign(e.data.end() - static_cast<std::ptrdiff_t>(keep), e.data.end());
  if (end) end_pieces();
  if (level_ > 0 && e.length > 0) {
    e.compressed = spare_buffer(zip::deflate_piece_bound(e.length));  // sized here, so the worker never allocates
    e.compressed.clear();
  }
  hand(slot);
}

void CompressAhead::compress_run(Slot& slot) {
  for (PreparedEntry& e : slot.entries) prepare(slot, e);
  release_read_bytes(slot);
  slot.done.set_value();
}

// Once an entry is compressed, what was read is no longer needed: the slot holds only the
// compressed bytes, so that the entries done ahead of a slow one leave the budget to the next
// reads instead of idling the workers, and the read buffers serve those reads at once.
void CompressAhead::release_read_bytes(Slot& slot) {
  std::uint64_t held = 0;
  std::vector<ByteBuffer*> spent;
  for (PreparedEntry& e : slot.entries) {
    const bool compressed = !e.compress_error && (e.deflated || (e.piece && level_ > 0 && e.length > 0));
    if (compressed) {
      spent.push_back(&e.data);
      held += e.compressed.size();
    } else {
      held += e.data.size();
    }
  }
  if (spent.empty()) return;
  std::lock_guard lock(mutex_);
  held_ = held_ - slot.held + held;
  slot.held = held;
  for (ByteBuffer* b : spent) keep_spare(std::move(*b));
  if (reader_waits_) changed_.notify_all();
}

void CompressAhead::prepare(const Slot& slot, PreparedEntry& e) const {
  if (e.open_error) return;
  try {
    if (e.piece) {
      if (level_ > 0 && e.length > 0)
        if (auto r = zip::deflate_piece(level_, slot.before, e.data, e.compressed, e.crc); !r) e.compress_error = r.error();
      // The writer encrypts the pieces in order as they come; only the keys are made here.
      if (password_ && slot.first_piece) derive_keys(e);
      return;
    }
    if (e.read_error) {
      // The writer takes what was read and fails; only the keys can be made ahead.
      if (password_) derive_keys(e);
      return;
    }
    if (level_ > 0) {
      if (auto r = zip::deflate_whole(level_, e.data, e.compressed, e.crc); r) {
        e.deflated = true;
      } else {
        e.compress_error = r.error();
      }
    }
    if (password_ && !e.compress_error) seal(e);
  } catch (const std::exception& ex) {  // out of memory on a worker must not end the program
    if (!e.read_error) e.compress_error = ex.what();
  }
}

void CompressAhead::run(Slot& slot, void (CompressAhead::*job)(Slot&)) {
  slot.handed = true;  // the job makes the slot ready, whatever becomes of it
  if (!pool_) return (this->*job)(slot);
  Slot* at = &slot;  // deque slots stay in place while others are added or taken
  try {
    pool_->submit([this, at, job] { (this->*job)(*at); });
  } catch (...) {
    slot.handed = false;  // not queued: still the reader's
    throw;
  }
}

// `size` bytes to read into: the smallest spare that holds them without being more than twice
// as large (so a small entry never pins a big buffer), else new memory.
ByteBuffer CompressAhead::spare_buffer(std::size_t size) {
  ByteBuffer b;
  {
    std::lock_guard lock(mutex_);
    auto best = spares_.end();
    for (auto it = spares_.begin(); it != spares_.end(); ++it)
      if (it->capacity() >= size && it->capacity() <= 2 * size &&
          (best == spares_.end() || it->capacity() < best->capacity()))
        best = it;
    if (best != spares_.end()) {
      b = std::move(*best);
      spare_bytes_ -= b.capacity();
      spares_.erase(best);
    }
  }
  b.resize(size);
  return b;
}

void CompressAhead::give_back(PreparedEntry&& entry) {
  std::lock_guard lock(mutex_);
  keep_spare(std::move(entry.data));
  keep_spare(std::move(entry.compressed));
}

// With `mutex_` held. The spares together stay within the read-ahead budget, and no more of
// them are kept than the slots held ahead can use (many small ones would each be searched);
// the oldest go first. Buffers smaller than a first read come and go through the allocator,
// which reuses them well on its own.
void CompressAhead::keep_spare(ByteBuffer&& b) {
  if (b.capacity() < kFirstRead || b.capacity() > budget_) return;
  while (!spares_.empty() && (spare_bytes_ + b.capacity() > budget_ || spares_.size() >= 2 * max_slots_)) {
    spare_bytes_ -= spares_.front().capacity();
    spares_.erase(spares_.begin());
  }
  spare_bytes_ += b.capacity();
  b.clear();
  spares_.push_back(std::move(b));
}

// When the keys cannot be made, the writer derives them itself and reports the failure at the entry's start.
void CompressAhead::derive_keys(PreparedEntry& e) const {
  if (auto keys = zip::AesEntry::start(*password_); keys) e.aes = std::move(*keys);
}

void CompressAhead::seal(PreparedEntry& e) const {
  auto keys = zip::AesEntry::start(*password_);
  if (!keys) return;  // the writer derives the keys itself and reports the failure at the entry's start
  if (auto r = keys->encrypt(e.deflated ? e.compressed : e.data); !r) {
    e.compress_error = r.error();
    return;
  }
  e.aes = std::move(*keys);
  e.sealed = true;
}

}  // namespace qlb::engine
