#include "quillbark/common/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Every byte of a buffer is its own: filled, grown across the size where buffers get a mapping
// of their own, shrunk and moved, it keeps what was written, including the last byte.
TEST(ByteBuffer, LargeBuffersKeepTheirBytesThroughGrowingAndMoving) {
  for (std::size_t size : {qlb::detail::kPooledBufferFrom - 1, qlb::detail::kPooledBufferFrom, std::size_t{100} << 10,
                           std::size_t{1} << 20, qlb::detail::kLargeBufferFrom - 1, qlb::detail::kLargeBufferFrom,
                           qlb::detail::kLargeBufferFrom + 1, (std::size_t{5} << 20) + 123}) {
    SCOPED_TRACE(size);
    qlb::ByteBuffer b(size);
    for (std::size_t i = 0; i < size; i += 4093) b[i] = std::byte(i % 251);
    b.back() = std::byte{0x5a};
    b.resize(size * 2 + 7);  // a new allocation, copied
    b.back() = std::byte{0xa5};
    qlb::ByteBuffer moved = std::move(b);
    for (std::size_t i = 0; i < size; i += 4093) ASSERT_EQ(moved[i], std::byte(i % 251)) << i;
    EXPECT_EQ(moved[size - 1], std::byte{0x5a});
    EXPECT_EQ(moved.back(), std::byte{0xa5});
    moved.shrink_to_fit();
    moved.resize(3);
    moved.shrink_to_fit();  // back below the size: the large one is released
    EXPECT_EQ(moved[0], std::byte{0});
  }
}

// Many buffers alive at once stay apart, more of them than one shared page holds: none is
// released with another's size, and one taken again where another was freed overwrites nothing.
TEST(ByteBuffer, ManyBuffersAliveAtOnceStayApart) {
  for (std::size_t base : {qlb::detail::kPooledBufferFrom, std::size_t{300} << 10, qlb::detail::kLargeBufferFrom}) {
    SCOPED_TRACE(base);
    std::vector<qlb::ByteBuffer> buffers;
    for (std::size_t i = 0; i < 70; ++i) {
      buffers.emplace_back(base + i * 4097 % (base / 2));
      buffers.back().front() = std::byte(i);
      buffers.back().back() = std::byte(i + 100);
    }
    for (std::size_t i = 0; i < buffers.size(); i += 2) buffers[i] = {};
    for (std::size_t i = 0; i < buffers.size(); i += 2) {
      buffers[i] = qlb::ByteBuffer(base);
      std::fill(buffers[i].begin(), buffers[i].end(), std::byte{0xee});
    }
    for (std::size_t i = 1; i < buffers.size(); i += 2) {
      EXPECT_EQ(buffers[i].front(), std::byte(i));
      EXPECT_EQ(buffers[i].back(), std::byte(i + 100));
    }
    buffers.clear();  // every shared page free again: all but one go back to the system
  }
}

// Buffers taken and freed on many threads at once come out whole.
TEST(ByteBuffer, BuffersOnManyThreadsStayApart) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 200; ++round) {
        qlb::ByteBuffer a(qlb::detail::kPooledBufferFrom + static_cast<std::size_t>(round));
        qlb::ByteBuffer b(qlb::detail::kPooledBufferFrom * 2);
        std::fill(a.begin(), a.end(), std::byte(t));
        std::fill(b.begin(), b.end(), std::byte(t + 1));
        if (std::any_of(a.begin(), a.end(), [t](std::byte x) { return x != std::byte(t); })) ++wrong;
        if (std::any_of(b.begin(), b.end(), [t](std::byte x) { return x != std::byte(t + 1); })) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
