#include "blake2sp.hpp"

#include <algorithm>
#include <cstring>

namespace qlb::multiformat::rar {
namespace {

constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

Blake2s::Params leaf_params(std::uint8_t key_length, unsigned index) {
  Blake2s::Params p;
  p.key_length = key_length;
  p.fanout = 8;
  p.depth = 2;
  p.node_offset = index;
  p.inner_length = 32;
  p.last_node = index == 7;
  return p;
}

}  // namespace

Blake2s::Blake2s(const Params& params) : last_node_(params.last_node) {
  // The parameter block, 32 bytes, XORed into the IV.
  std::array<std::uint8_t, 32> block{};
  block[0] = 32;
  block[1] = params.key_length;
  block[2] = params.fanout;
  block[3] = params.depth;
  for (int i = 0; i < 6; ++i) block[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(params.node_offset >> (8 * i));
  block[14] = params.node_depth;
  block[15] = params.inner_length;
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint32_t word = block[4 * i] | static_cast<std::uint32_t>(block[4 * i + 1]) << 8 |
                         static_cast<std::uint32_t>(block[4 * i + 2]) << 16 | static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
    h_[i] = kIv[i] ^ word;
  }
}

void Blake2s::compress(bool last) {
  std::uint32_t m[16], v[16];
  for (std::size_t i = 0; i < 16; ++i)
    m[i] = buffer_[4 * i] | static_cast<std::uint32_t>(buffer_[4 * i + 1]) << 8 |
           static_cast<std::uint32_t>(buffer_[4 * i + 2]) << 16 | static_cast<std::uint32_t>(buffer_[4 * i + 3]) << 24;
  for (std::size_t i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= static_cast<std::uint32_t>(counter_);
  v[13] ^= static_cast<std::uint32_t>(counter_ >> 32);
  if (last) {
    v[14] = ~v[14];
    if (last_node_) v[15] = ~v[15];
  }
  auto g = [&v](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
  };
  for (const auto& s : kSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (std::size_t i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2s::update(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A full buffer is compressed only once more data follows: the last block is compressed as such.
    if (buffered_ == buffer_.size()) {
      counter_ += buffer_.size();
      compress(false);
      buffered_ = 0;
    }
    std::size_t take = std::min(buffer_.size() - buffered_, bytes.size());
    std::memcpy(buffer_.data() + buffered_, bytes.data(), take);
    buffered_ += take;
    bytes = bytes.subspan(take);
  }
}

std::array<std::uint8_t, 32> Blake2s::final() {
  counter_ += buffered_;
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), buffer_.end(), 0);
  compress(true);
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(h_[i / 4] >> (8 * (i % 4)));
  return out;
}

Blake2sp::Blake2sp(std::span<const std::uint8_t> key)
    : leaves_{Blake2s(leaf_params(static_cast<std::uint8_t>(key.size()), 0)), Blake2s(leaf_params(static_cast<std::uint8_t>(key.size()), 1)),
              Blake2s(leaf_params(static_cast<std::uint8_t>(key.size()), 2)), Blake2s(leaf_params(static_cast<std::uint8_t>(key.size()), 3)),
              Blake2s(leaf_params(static_cast<std::uint8_t>(key.size()), 4)), Blake2s(leaf_params(static_cast<std::uint8_t>(key.size()), 5)),
              Blake2s(leaf_params(static_cast<std::uint8_t>(key.size()), 6)), Blake2s(leaf_params(static_cast<std::uint8_t>(key.size()), 7))},
      key_length_(static_cast<std::uint8_t>(key.size())) {
  if (!key.empty()) {
    std::array<std::uint8_t, 64> block{};
    std::memcpy(block.data(), key.data(), std::min<std::size_t>(key.size(), 32));
    for (auto& leaf : leaves_) leaf.update(block);
  }
}

void Blake2sp::update(std::span<const std::uint8_t> bytes) {
  // Stripe k of 64 bytes goes to leaf k mod 8.
  while (!bytes.empty()) {
    std::size_t in_stripe = static_cast<std::size_t>(position_ % 64);
    std::size_t take = std::min<std::size_t>(64 - in_stripe, bytes.size());
    leaves_[(position_ / 64) % 8].update(bytes.first(take));
    position_ += take;
    bytes = bytes.subspan(take);
  }
}

std::array<std::uint8_t, 32> Blake2sp::final() {
  Blake2s::Params root;
  root.key_length = key_length_;
  root.fanout = 8;
  root.depth = 2;
  root.node_depth = 1;
  root.inner_length = 32;
  root.last_node = true;
  Blake2s top(root);
  for (auto& leaf : leaves_) top.update(leaf.final());
  return top.final();
}

}  // namespace qlb::multiformat::rar
