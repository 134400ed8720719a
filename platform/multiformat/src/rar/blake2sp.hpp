// BLAKE2sp, the file hash RAR 5 records where asked to: eight BLAKE2s leaves over
// 64-byte stripes of the data and a root over their digests. OpenSSL's BLAKE2s
// takes no tree parameters, so this one is ours, checked against the standard's
// known-answer vectors.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qlb::multiformat::rar {

class Blake2s {
 public:
  struct Params {
    std::uint8_t key_length = 0;
    std::uint8_t fanout = 1, depth = 1;
    std::uint64_t node_offset = 0;
    std::uint8_t node_depth = 0, inner_length = 0;
    bool last_node = false;
  };
  explicit Blake2s(const Params& params);
  void update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> final();

 private:
  void compress(bool last);
  std::array<std::uint32_t, 8> h_{};
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t counter_ = 0;
  bool last_node_ = false;
};

class Blake2sp {
 public:
  // `key` (at most 32 bytes) only for the keyed form of the known-answer tests; RAR uses none.
  explicit Blake2sp(std::span<const std::uint8_t> key = {});
  void update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> final();

 private:
  std::array<Blake2s, 8> leaves_;
  std::uint8_t key_length_;
  std::uint64_t position_ = 0;
};

}  // namespace qlb::multiformat::rar
