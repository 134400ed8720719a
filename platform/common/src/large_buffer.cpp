// Large buffers are mapped in 2 MiB pages where transparent huge pages are allowed on request:
// a buffer of megabytes filled once per entry otherwise takes a page fault per 4 KiB, and where a
// fault is dear (a virtual machine) those faults cost more than the reads and the compression.
// Buffers from 64 KiB up are cut from such pages and reused: on a virtual machine the kernel's
// first reading or writing of each 4 KiB page of a system call's buffer costs a few
// microseconds, as much as reading a small file, and a read into a fresh buffer per file paid
// it for every page.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "quillbark/common/byte_buffer.hpp"

// Under AddressSanitizer the buffers stay on its heap, where a step past their end is caught.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QLB_UNDER_ASAN 1
#endif
#endif
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(QLB_UNDER_ASAN)
#define QLB_LARGE_BUFFER_MAPPED 1
#include <sys/mman.h>
#endif

namespace qlb::detail {

#if defined(QLB_LARGE_BUFFER_MAPPED)

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = 2u << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void* allocate_large(std::size_t bytes) {
  const std::size_t size = round_up(bytes, kPage);
  if (size < bytes || size + kHugePage < size) throw std::bad_alloc();
  // Mapped a huge page larger, then cut to start on a huge-page boundary.
  void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint: without it, 4 KiB pages
  return reinterpret_cast<void*>(aligned);
}

void release_large(void* p, std::size_t bytes) noexcept { ::munmap(p, round_up(bytes, kPage)); }

namespace {

// Buffers of one size, cut from 2 MiB chunks. A chunk whose buffers are all free goes back to
// the system, unless it is the class's only such chunk (a buffer freed and taken again in turn
// would otherwise map and unmap a chunk each time).
class SizeClass {
 public:
  void* take(std::size_t slot) {
    std::lock_guard lock(mutex_);
    if (partial_.empty()) add_chunk(slot);
    Chunk* c = partial_.back();
    if (c->free.size() == c->slots) --empty_;
    const std::size_t k = c->free.back();
    c->free.pop_back();
    if (c->free.empty()) partial_.pop_back();
    return c->base + k * slot;
  }

  void give(void* p, std::size_t slot) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t base = at & ~(std::uintptr_t{kHugePage} - 1);
    std::lock_guard lock(mutex_);
    auto found = chunks_.find(base);
    if (found == chunks_.end()) return;  // cannot happen: every buffer of this size came from a chunk
    Chunk* c = found->second.get();
    if (c->free.empty()) partial_.push_back(c);  // never grows: room for every chunk was reserved
    c->free.push_back(static_cast<std::uint16_t>((at - base) / slot));
    if (c->free.size() < c->slots) return;
    if (empty_ == 0) {
      ++empty_;
      return;
    }
    for (auto& q : partial_)
      if (q == c) {
        q = partial_.back();
        partial_.pop_back();
        break;
      }
    ::munmap(c->base, kHugePage);
    chunks_.erase(found);
  }

 private:
  struct Chunk {
    std::byte* base = nullptr;
    std::size_t slots = 0;
    std::vector<std::uint16_t> free;
  };

  void add_chunk(std::size_t slot) {
    auto c = std::make_unique<Chunk>();
    c->slots = kHugePage / slot;
    c->free.reserve(c->slots);
    for (std::size_t k = c->slots; k-- > 0;) c->free.push_back(static_cast<std::uint16_t>(k));
    partial_.reserve(chunks_.size() + 1);  // so that giving a buffer back never allocates
    c->base = static_cast<std::byte*>(allocate_large(kHugePage));
    const auto key = reinterpret_cast<std::uintptr_t>(c->base);
    Chunk* raw = c.get();
    try {
      chunks_.emplace(key, std::move(c));
    } catch (...) {
      ::munmap(raw->base, kHugePage);
      throw;
    }
    partial_.push_back(raw);
    ++empty_;
  }

  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::unique_ptr<Chunk>> chunks_;
  std::vector<Chunk*> partial_;  // the chunks with a free buffer
  std::size_t empty_ = 0;        // chunks with every buffer free
};

// 64 KiB, 128 KiB, ... 2 MiB.
constexpr std::size_t kClasses = 6;

SizeClass& size_class(std::size_t index) {
  static SizeClass* classes = new SizeClass[kClasses];  // never destroyed: buffers may outlive static objects
  return classes[index];
}

std::size_t slot_of(std::size_t bytes) { return std::max(kPooledBufferFrom, std::bit_ceil(bytes)); }

std::size_t class_of(std::size_t slot) {
  return static_cast<std::size_t>(std::countr_zero(slot) - std::countr_zero(kPooledBufferFrom));
}

}  // namespace

void* allocate_pooled(std::size_t bytes) {
  const std::size_t slot = slot_of(bytes);
  return size_class(class_of(slot)).take(slot);
}

void release_pooled(void* p, std::size_t bytes) noexcept {
  const std::size_t slot = slot_of(bytes);
  size_class(class_of(slot)).give(p, slot);
}

#else

void* allocate_large(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release_large(void* p, std::size_t) noexcept { std::free(p); }

void* allocate_pooled(std::size_t bytes) { return allocate_large(bytes); }

void release_pooled(void* p, std::size_t bytes) noexcept { release_large(p, bytes); }

#endif

}  // namespace qlb::detail
