// The two RAR ciphers and their key derivations. RAR 3.x: AES-128-CBC under a key
// and IV made by 2^18 SHA-1 rounds over the UTF-16 password and an 8-byte salt.
// RAR 5: AES-256-CBC under PBKDF2-HMAC-SHA256, with a check value that tells a
// wrong password before any data is read, and CRCs optionally tweaked by an HMAC
// so that the archive does not betray its contents. All primitives are OpenSSL's.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qlb::multiformat::rar {

struct Rar3Key {
  std::array<std::uint8_t, 16> key{};
  std::array<std::uint8_t, 16> iv{};
};
Rar3Key derive_rar3_key(std::string_view password_utf8, std::span<const std::uint8_t, 8> salt);

struct Rar5Keys {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 32> hash_key{};
  std::array<std::uint8_t, 12> check{};  // the password check value as stored
};
// `log2_count` is checked by the caller against kMaxRar5KdfCount.
Rar5Keys derive_rar5_keys(std::string_view password_utf8, std::span<const std::uint8_t, 16> salt, unsigned log2_count);
constexpr unsigned kMaxRar5KdfCount = 24;

// The stored form of a CRC-32 under the "tweaked checksums" flag.
std::uint32_t tweak_rar5_crc(const Rar5Keys& keys, std::uint32_t crc);
// The same for a BLAKE2sp digest: its HMAC, in full.
std::array<std::uint8_t, 32> tweak_rar5_hash(const Rar5Keys& keys, const std::array<std::uint8_t, 32>& digest);

// AES-CBC decryption in whole 16-byte blocks, carried across calls.
class CbcDecryptor {
 public:
  static std::expected<std::unique_ptr<CbcDecryptor>, std::string> create(std::span<const std::uint8_t> key,
                                                                          std::span<const std::uint8_t, 16> iv);
  ~CbcDecryptor();
  // `bytes.size()` must be a multiple of 16; decrypts in place.
  std::expected<void, std::string> decrypt(std::span<std::uint8_t> bytes);

 private:
  CbcDecryptor() = default;
  struct Context;
  std::unique_ptr<Context> ctx_;
};

}  // namespace qlb::multiformat::rar
