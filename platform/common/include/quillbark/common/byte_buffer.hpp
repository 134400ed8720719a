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
}  // namespace detail

template <class T>
struct UninitializedAllocator : std::allocator<T> {
  UninitializedAllocator() noexcept = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n >= detail::kLargeBufferFrom / sizeof(T)) return static_cast<T*>(detail::allocate_large(n * sizeof(T)));
    if (n >= detail::kPooledBufferFrom / sizeof(T)) return static_cast<T*>(detail::allocate_pooled(n * sizeof(T)));
    return std::allocator<T>::allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n >= detail::kLargeBufferFrom / sizeof(T)) return detail::release_large(p, n * sizeof(T));
    if (n >= detail::kPooledBufferFrom / sizeof(T)) return detail::release_pooled(p, n * sizeof(T));
    std::allocator<T>::deallocate(p, n);
  }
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
