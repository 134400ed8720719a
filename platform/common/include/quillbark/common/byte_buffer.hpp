// Bytes that are always written before they are read (a read's target, a compressor's output).
// Growing one leaves the new bytes as they are instead of zero-filling them first, which for
// buffers of megabytes filled once per entry costs as much as the read that fills them.
// Buffers of megabytes are mapped on their own (see large_buffer.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qlb {

namespace detail {
// From this size on a buffer gets a mapping of its own, in 2 MiB pages where the system allows it.
inline constexpr std::size_t kLargeBufferFrom = 2u << 20;
void* allocate_large(std::size_t bytes);
void release_large(void* p, std::size_t bytes) noexcept;
// From this size up to the one above, a buffer is cut from such pages, kept for reuse.
inline constexpr std::size_t kPooledBufferFrom = 64u << 10;
void* allocate_pooled(std::size_t bytes);
void release_pooled(void* p, std::size_t bytes) noexcept;

// Room for `bytes` bytes, taken where a buffer of that size is: a mapping of its own, the
// shared large pages, or the heap. Given back by `release_bytes` with the same size.
inline void* allocate_bytes(std::size_t bytes) {
  if (bytes >= kLargeBufferFrom) return allocate_large(bytes);
  if (bytes >= kPooledBufferFrom) return allocate_pooled(bytes);
  return ::operator new(bytes);
}
inline void release_bytes(void* p, std::size_t bytes) noexcept {
  if (bytes >= kLargeBufferFrom) return release_large(p, bytes);
  if (bytes >= kPooledBufferFrom) return release_pooled(p, bytes);
  ::operator delete(p, bytes);
}
}  // namespace detail

template <class T>
struct UninitializedAllocator : std::allocator<T> {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  UninitializedAllocator() noexcept = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(detail::allocate_bytes(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { detail::release_bytes(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<std::byte, UninitializedAllocator<std::byte>>;

}  // namespace qlb
