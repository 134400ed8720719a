// Large buffers are mapped in 2 MiB pages where transparent huge pages are allowed on request:
// a buffer of megabytes filled once per entry otherwise takes a page fault per 4 KiB, and where a
// fault is dear (a virtual machine) those faults cost more than the reads and the compression.
#include <cstdint>
#include <cstdlib>
#include <new>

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

#else

void* allocate_large(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release_large(void* p, std::size_t) noexcept { std::free(p); }

#endif

}  // namespace qlb::detail
