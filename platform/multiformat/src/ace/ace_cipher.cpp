// The low-level Blowfish functions are what ACE needs: its blocks are little-endian
// words, which the EVP interface would read big-endian, and its key schedule starts
// from tables that differ from the standard ones.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "ace_cipher.hpp"

#include "ace_blowfish_tables.hpp"

#include "quillbark/crypto/openssl.hpp"

#include <algorithm>
#include <array>

namespace qlb::multiformat::ace {

using crypto::openssl;

struct AceCipher::Key {
  BF_KEY schedule;
};

namespace {

std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void store_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// The archiver's key hash expands its message without SHA-1's one-bit rotation,
// which makes it the compression function of the withdrawn SHA-0. OpenSSL no longer
// ships SHA-0 in any form, so this one block is computed here; it only derives the
// key of a legacy format and protects nothing of ours.
void sha0_compress(const std::array<std::uint8_t, 64>& message, std::uint32_t (&out)[5]) {
  static constexpr std::uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = load_le32(message.data() + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = w[i - 16] ^ w[i - 14] ^ w[i - 8] ^ w[i - 3];
  std::uint32_t a = kInit[0], b = kInit[1], c = kInit[2], d = kInit[3], e = kInit[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f = 0;
    std::uint32_t k = 0;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const std::uint32_t t = rotl(a, 5) + f + e + w[i] + k;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  out[0] = a + kInit[0];
  out[1] = b + kInit[1];
  out[2] = c + kInit[2];
  out[3] = d + kInit[3];
  out[4] = e + kInit[4];
  openssl().OPENSSL_cleanse(w, sizeof w);
}

}  // namespace

AceCipher::AceCipher(std::string_view password) : key_(std::make_unique<Key>()) {
  const std::size_t length = std::min<std::size_t>(password.size(), 50);
  std::array<std::uint8_t, 64> message{};
  std::copy_n(password.begin(), length, message.begin());
  message[length] = 0x80;
  store_le32(message.data() + 60, static_cast<std::uint32_t>(length << 3));
  std::uint32_t state[5];
  sha0_compress(message, state);
  // Blowfish's own key schedule over the 160-bit key, but from ACE's tables, which
  // BF_set_key cannot be given; OpenSSL's block function does the encryptions.
  BF_KEY& schedule = key_->schedule;
  for (int i = 0; i < 18; ++i) schedule.P[i] = kBlowfishP[i] ^ state[i % 5];
  for (int box = 0; box < 4; ++box)
    for (int i = 0; i < 256; ++i) schedule.S[box * 256 + i] = kBlowfishS[box][i];
  BF_LONG block[2] = {0, 0};
  for (int i = 0; i < 18; i += 2) {
    openssl().BF_encrypt(block, &schedule);
    schedule.P[i] = block[0];
    schedule.P[i + 1] = block[1];
  }
  for (int i = 0; i < 4 * 256; i += 2) {
    openssl().BF_encrypt(block, &schedule);
    schedule.S[i] = block[0];
    schedule.S[i + 1] = block[1];
  }
  openssl().OPENSSL_cleanse(state, sizeof state);
  openssl().OPENSSL_cleanse(message.data(), message.size());
}

AceCipher::~AceCipher() { openssl().OPENSSL_cleanse(&key_->schedule, sizeof key_->schedule); }

void AceCipher::decrypt(std::span<std::uint8_t> blocks) {
  for (std::size_t at = 0; at + 8 <= blocks.size(); at += 8) {
    std::uint8_t* p = blocks.data() + at;
    const std::uint32_t cipher[2] = {load_le32(p), load_le32(p + 4)};
    BF_LONG data[2] = {cipher[0], cipher[1]};
    openssl().BF_decrypt(data, &key_->schedule);
    store_le32(p, static_cast<std::uint32_t>(data[0]) ^ chain_[0]);
    store_le32(p + 4, static_cast<std::uint32_t>(data[1]) ^ chain_[1]);
    chain_[0] = cipher[0];
    chain_[1] = cipher[1];
  }
}

}  // namespace qlb::multiformat::ace
