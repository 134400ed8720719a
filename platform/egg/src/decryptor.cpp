#include "decryptor.hpp"

#include <zlib.h>

#include <vector>

#include "lea.hpp"
#include "quillbark/common/zip_crypto.hpp"
#include "quillbark/crypto/openssl.hpp"

namespace qlb::egg {

using crypto::openssl;

namespace {

class ZipCryptoDecryptor final : public Decryptor {
 public:
  explicit ZipCryptoDecryptor(ZipCrypto keys) : keys_(keys) {}
  void decrypt(std::span<std::uint8_t> data) override { keys_.decrypt(data); }

 private:
  ZipCrypto keys_;
};

// Counter mode over AES (little-endian 64-bit counter from 1) or LEA (big-endian
// 128-bit counter from 0), with HMAC-SHA1 over the ciphertext.
class CounterDecryptor final : public Decryptor {
 public:
  CounterDecryptor(const Encryption& header, std::span<const std::uint8_t> key, std::span<const std::uint8_t> mac_key)
      : lea_mode_(header.method == 5 || header.method == 6), lea_(key), expected_mac_(header.auth_code) {
    if (lea_mode_) {
      counter_ = 0;
    } else {
      counter_ = 1;
      aes_ = openssl().EVP_CIPHER_CTX_new();
      openssl().EVP_EncryptInit_ex(aes_, key.size() == 16 ? openssl().EVP_aes_128_ecb() : openssl().EVP_aes_256_ecb(),
                                   nullptr, key.data(), nullptr);
      openssl().EVP_CIPHER_CTX_set_padding(aes_, 0);
    }
    mac_type_ = openssl().EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mac_ = openssl().EVP_MAC_CTX_new(mac_type_);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {openssl().OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           openssl().OSSL_PARAM_construct_end()};
    openssl().EVP_MAC_init(mac_, mac_key.data(), mac_key.size(), params);
  }
  ~CounterDecryptor() override {
    if (aes_ != nullptr) openssl().EVP_CIPHER_CTX_free(aes_);
    openssl().EVP_MAC_CTX_free(mac_);
    openssl().EVP_MAC_free(mac_type_);
  }
  CounterDecryptor(const CounterDecryptor&) = delete;
  CounterDecryptor& operator=(const CounterDecryptor&) = delete;

  void decrypt(std::span<std::uint8_t> data) override {
    openssl().EVP_MAC_update(mac_, data.data(), data.size());
    std::size_t i = 0;
    while (i < data.size()) {
      if (used_ == kStreamBytes) refill();
      std::size_t n = std::min(data.size() - i, kStreamBytes - used_);
      for (std::size_t k = 0; k < n; ++k) data[i + k] ^= stream_[used_ + k];
      used_ += n;
      i += n;
    }
  }

  std::expected<void, std::string> finish() override {
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    if (openssl().EVP_MAC_final(mac_, mac, &len, sizeof mac) != 1) len = 0;
    if (len < expected_mac_.size() || openssl().CRYPTO_memcmp(mac, expected_mac_.data(), expected_mac_.size()) != 0)
      return std::unexpected(std::string("authentication failed (HMAC mismatch)"));
    return {};
  }

 private:
  static constexpr std::size_t kStreamBytes = 4096;

  // Key stream for the next 256 counter blocks.
  void refill() {
    std::uint8_t counters[kStreamBytes];
    for (std::size_t b = 0; b < kStreamBytes / 16; ++b) {
      std::uint8_t* c = counters + 16 * b;
      std::fill(c, c + 16, 0);
      if (lea_mode_) {
        for (int k = 0; k < 8; ++k) {
          c[15 - k] = static_cast<std::uint8_t>(counter_ >> (8 * k));
          c[7 - k] = static_cast<std::uint8_t>(counter_high_ >> (8 * k));
        }
      } else {
        for (int k = 0; k < 8; ++k) c[k] = static_cast<std::uint8_t>(counter_ >> (8 * k));
      }
      if (++counter_ == 0) ++counter_high_;
    }
    if (lea_mode_) {
      for (std::size_t b = 0; b < kStreamBytes / 16; ++b) lea_.encrypt_block(counters + 16 * b, stream_ + 16 * b);
    } else {
      int out_len = 0;
      openssl().EVP_EncryptUpdate(aes_, stream_, &out_len, counters, static_cast<int>(kStreamBytes));
    }
    used_ = 0;
  }

  bool lea_mode_;
  Lea lea_;
  EVP_CIPHER_CTX* aes_ = nullptr;
  EVP_MAC* mac_type_ = nullptr;
  EVP_MAC_CTX* mac_ = nullptr;
  std::array<std::uint8_t, 10> expected_mac_;
  std::uint64_t counter_ = 0;
  std::uint64_t counter_high_ = 0;
  std::uint8_t stream_[kStreamBytes] = {};
  std::size_t used_ = kStreamBytes;
};

}  // namespace

std::expected<std::unique_ptr<Decryptor>, std::string> make_decryptor(const Encryption& header,
                                                                      const std::optional<std::string>& password) {
  if (!password) return std::unexpected(std::string("password not set"));
  if (header.method == 0) {
    ZipCrypto keys(*password);
    std::uint8_t check = 0;
    for (std::uint8_t b : header.zip_header) check = keys.decrypt(b);
    if (check != static_cast<std::uint8_t>(header.zip_crc >> 24)) return std::unexpected(std::string("invalid password"));
    return std::unique_ptr<Decryptor>(new ZipCryptoDecryptor(keys));
  }
  const std::size_t key_len = (header.method == 1 || header.method == 5) ? 16 : 32;
  std::vector<std::uint8_t> derived(2 * key_len + 2);
  if (openssl().PKCS5_PBKDF2_HMAC_SHA1(password->data(), static_cast<int>(password->size()), header.salt.data(),
                                       static_cast<int>(header.salt.size()), 1000, static_cast<int>(derived.size()),
                                       derived.data()) != 1)
    return std::unexpected(std::string("invalid password"));
  if (derived[2 * key_len] != header.verifier[0] || derived[2 * key_len + 1] != header.verifier[1])
    return std::unexpected(std::string("invalid password"));
  std::span<const std::uint8_t> all(derived);
  return std::unique_ptr<Decryptor>(new CounterDecryptor(header, all.subspan(0, key_len), all.subspan(key_len, key_len)));
}

}  // namespace qlb::egg
