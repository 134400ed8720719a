#include "quillbark/common/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

// Every byte of a buffer is its own: filled, grown across the size where buffers get a mapping
// of their own, shrunk and moved, it keeps what was written, including the last byte.
TEST(ByteBuffer, LargeBuffersKeepTheirBytesThroughGrowingAndMoving) {
  for (std::size_t size : {std::size_t{1} << 20, qlb::detail::kLargeBufferFrom - 1, qlb::detail::kLargeBufferFrom,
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

// Many large buffers alive at once stay apart: none is released with another's size.
TEST(ByteBuffer, ManyLargeBuffersAliveAtOnceStayApart) {
  std::vector<qlb::ByteBuffer> buffers;
  for (std::size_t i = 0; i < 12; ++i) {
    buffers.emplace_back(qlb::detail::kLargeBufferFrom + i * 4097);
    buffers.back().front() = std::byte(i);
    buffers.back().back() = std::byte(i + 100);
  }
  for (std::size_t i = 0; i < buffers.size(); i += 2) buffers[i] = {};
  for (std::size_t i = 1; i < buffers.size(); i += 2) {
    EXPECT_EQ(buffers[i].front(), std::byte(i));
    EXPECT_EQ(buffers[i].back(), std::byte(i + 100));
  }
}

}  // namespace
