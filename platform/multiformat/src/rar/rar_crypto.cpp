/*
 * Derives RAR keys from a password and decrypts AES-CBC data, all through OpenSSL. Both
 * derivations start from utf16le_password, which converts UTF-8 to at most 127 UTF-16 units. RAR 3
 * hashes those bytes with the salt by repeated SHA-1, while RAR 5 only uses the unit count to cut
 * the UTF-8 password before PBKDF2. The RAR 5 hash key feeds tweak_rar5_crc and tweak_rar5_hash,
 * and CbcDecryptor keeps one OpenSSL context so that CBC chaining carries across decrypt calls.
 */
#include "rar_crypto.hpp"

#include <vector>

#include "quillbark/crypto/openssl.hpp"

namespace qlb::multiformat::rar {

using crypto::openssl;

namespace {

// RAR keeps passwords of at most 127 UTF-16 units.
constexpr std::size_t kMaxPasswordUnits = 127;

// Decodes by lead byte alone, without checking the continuation bytes, and stops at a sequence cut
// short by the end of the string. Code points from 0x10000 become surrogate pairs, and a pair that
// would pass the limit is dropped whole. Example: U+00E9 (C3 A9) gives (0x03 << 6) | 0x29 = 0xE9,
// stored as E9 00; U+1F600 gives 0xD83D then 0xDE00.
std::vector<std::uint8_t> utf16le_password(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (std::size_t i = 0; i < utf8.size() && out.size() / 2 < kMaxPasswordUnits;) {
    auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = b;
    std::size_t len = 1;
    if (b >= 0xF0) len = 4, cp = b & 0x07;
    else if (b >= 0xE0) len = 3, cp = b & 0x0F;
    else if (b >= 0xC0) len = 2, cp = b & 0x1F;
    if (i + len > utf8.size()) break;
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      if (out.size() / 2 + 2 > kMaxPasswordUnits) break;
      cp -= 0x10000;
      put(0xD800 | (cp >> 10));
      put(0xDC00 | (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// The reference SHA-1 of RAR 3 hashes whole 64-byte blocks straight from the
// caller's buffer and leaves its expanded message words there. With a password
// long enough that password and salt pass 64 bytes, later rounds hash those
// altered bytes, so a compatible derivation has to alter its seed the same way.
void alter_like_reference_sha1(std::uint8_t* block) {
  // Loads the block as big-endian words and runs the 64 SHA-1 message-expansion steps in a 16-word
  // circular window. It then writes the final 16 words back, low byte first.
  std::uint32_t w[16];
  for (int i = 0; i < 16; ++i)
    w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
  for (int t = 16; t < 80; ++t) {
    std::uint32_t x = w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15];
    w[t & 15] = (x << 1) | (x >> 31);
  }
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 4; ++k) block[4 * i + k] = static_cast<std::uint8_t>(w[i] >> (8 * k));
}

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { openssl().EVP_MD_CTX_free(c); }
};

}  // namespace

// Each of 0x40000 rounds hashes the seed (UTF-16LE password, then salt) and the round number as 3
// little-endian bytes. Every 0x4000 rounds a copy of the running state is finished, and the
// digest's last byte becomes the next IV byte. That gives 16 IV bytes, at rounds 0, 0x4000, up to
// 0x3C000.
Rar3Key derive_rar3_key(std::string_view password_utf8, std::span<const std::uint8_t, 8> salt) {
  std::vector<std::uint8_t> seed = utf16le_password(password_utf8);
  seed.insert(seed.end(), salt.begin(), salt.end());
  Rar3Key result;
  std::unique_ptr<EVP_MD_CTX, MdFree> sha(openssl().EVP_MD_CTX_new()), copy(openssl().EVP_MD_CTX_new());
  openssl().EVP_DigestInit_ex(sha.get(), openssl().EVP_sha1(), nullptr);
  std::uint64_t fed = 0;  // bytes hashed so far, to know which blocks the reference takes in place
  constexpr std::uint32_t kRounds = 0x40000;
  unsigned char digest[SHA_DIGEST_LENGTH];
  for (std::uint32_t i = 0; i < kRounds; ++i) {
    openssl().EVP_DigestUpdate(sha.get(), seed.data(), seed.size());
    // Mirrors the reference update. With `buffered` bytes pending, the first block is completed
    // from the seed by copying, and whole blocks starting at 64 - buffered are hashed in place. A
    // 134-byte seed with nothing pending has seed[64..127] altered after this round hashed it, so
    // only later rounds see the change.
    const std::size_t buffered = static_cast<std::size_t>(fed % 64);
    if (buffered + seed.size() > 63)
      for (std::size_t at = 64 - buffered; at + 63 < seed.size(); at += 64) alter_like_reference_sha1(seed.data() + at);
    fed += seed.size();
    const unsigned char counter[3] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                                      static_cast<unsigned char>(i >> 16)};
    openssl().EVP_DigestUpdate(sha.get(), counter, sizeof counter);
    fed += sizeof counter;
    if (i % 0x4000 == 0) {
      openssl().EVP_MD_CTX_copy_ex(copy.get(), sha.get());
      openssl().EVP_DigestFinal_ex(copy.get(), digest, nullptr);
      result.iv[i / 0x4000] = digest[19];
    }
  }
  openssl().EVP_DigestFinal_ex(sha.get(), digest, nullptr);
  // The key is the SHA-1 state words stored little-endian.
  for (int i = 0; i < 16; ++i) result.key[static_cast<std::size_t>(i)] = digest[(i & ~3) + 3 - (i & 3)];
  return result;
}

Rar5Keys derive_rar5_keys(std::string_view password_utf8, std::span<const std::uint8_t, 16> salt, unsigned log2_count) {
  // RAR cuts the password at 127 UTF-16 units, then hashes it as UTF-8.
  std::vector<std::uint8_t> units = utf16le_password(password_utf8);
  std::string password;
  // Keeps as many UTF-8 sequences as utf16le_password turned into units, counting a 4-byte
  // sequence as two. Both forms of the password are therefore cut at the same character.
  for (std::size_t i = 0, kept = 0; i < password_utf8.size() && kept < units.size() / 2;) {
    auto b = static_cast<unsigned char>(password_utf8[i]);
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    kept += len == 4 ? 2 : 1;
    password.append(password_utf8.substr(i, len));
    i += len;
  }
  Rar5Keys keys;
  // log2_count is at most kMaxRar5KdfCount, so n fits an int. A count of 15 gives 32768, 32784 and
  // 32800 iterations for the key, the hash key and the check value.
  const int n = 1 << log2_count;
  std::array<std::uint8_t, 32> check_value{};
  openssl().PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), 16, n,
                              openssl().EVP_sha256(), 32, keys.key.data());
  openssl().PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), 16, n + 16,
                              openssl().EVP_sha256(), 32, keys.hash_key.data());
  openssl().PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), 16, n + 32,
                              openssl().EVP_sha256(), 32, check_value.data());
  // Folds the 32-byte check value into 8 bytes by XOR. The first 4 bytes of its SHA-256 then
  // become the last 4 of the 12 stored bytes.
  for (std::size_t i = 0; i < 32; ++i) keys.check[i % 8] ^= check_value[i];
  unsigned char sum[SHA256_DIGEST_LENGTH];
  openssl().SHA256(keys.check.data(), 8, sum);
  for (std::size_t i = 0; i < 4; ++i) keys.check[8 + i] = sum[i];
  return keys;
}

// Computes HMAC-SHA256 of the CRC, as 4 little-endian bytes, under the hash key. The 32 MAC bytes
// are folded by XOR, with byte i landing in byte i % 4 of the result.
std::uint32_t tweak_rar5_crc(const Rar5Keys& keys, std::uint32_t crc) {
  const unsigned char le[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                               static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
  unsigned char mac[32];
  unsigned int mac_len = 0;
  openssl().HMAC(openssl().EVP_sha256(), keys.hash_key.data(), 32, le, sizeof le, mac, &mac_len);
  std::uint32_t folded = 0;
  for (unsigned i = 0; i < mac_len; ++i) folded ^= static_cast<std::uint32_t>(mac[i]) << (8 * (i % 4));
  return folded;
}

std::array<std::uint8_t, 32> tweak_rar5_hash(const Rar5Keys& keys, const std::array<std::uint8_t, 32>& digest) {
  std::array<std::uint8_t, 32> mac{};
  unsigned int mac_len = 0;
  openssl().HMAC(openssl().EVP_sha256(), keys.hash_key.data(), 32, digest.data(), digest.size(), mac.data(), &mac_len);
  return mac;
}

// Keeps OpenSSL's cipher context out of the header. The destructor is defaulted below, where
// Context is complete, as std::unique_ptr needs.
struct CbcDecryptor::Context {
  EVP_CIPHER_CTX* ctx = openssl().EVP_CIPHER_CTX_new();
  ~Context() { openssl().EVP_CIPHER_CTX_free(ctx); }
};

CbcDecryptor::~CbcDecryptor() = default;

std::expected<std::unique_ptr<CbcDecryptor>, std::string> CbcDecryptor::create(std::span<const std::uint8_t> key,
                                                                                std::span<const std::uint8_t, 16> iv) {
  std::unique_ptr<CbcDecryptor> d(new CbcDecryptor());
  d->ctx_ = std::make_unique<Context>();
  // A 16-byte key selects AES-128, as RAR 3 uses; any other length selects AES-256, as for RAR 5's
  // 32 bytes.
  const EVP_CIPHER* cipher = key.size() == 16 ? openssl().EVP_aes_128_cbc() : openssl().EVP_aes_256_cbc();
  // With padding off, each update returns exactly as many bytes as it is given. That lets decrypt
  // work in place and keep the chain across calls.
  if (!d->ctx_->ctx || openssl().EVP_DecryptInit_ex(d->ctx_->ctx, cipher, nullptr, key.data(), iv.data()) != 1 ||
      openssl().EVP_CIPHER_CTX_set_padding(d->ctx_->ctx, 0) != 1)
    return std::unexpected(std::string("The AES decryption could not be set up"));
  return d;
}

std::expected<void, std::string> CbcDecryptor::decrypt(std::span<std::uint8_t> bytes) {
  int out_len = 0;
  if (bytes.size() % 16 != 0) return std::unexpected(std::string("The encrypted data is not a whole number of AES blocks"));
  if (bytes.empty()) return {};
  if (openssl().EVP_DecryptUpdate(ctx_->ctx, bytes.data(), &out_len, bytes.data(),
                                  static_cast<int>(bytes.size())) != 1 ||
      static_cast<std::size_t>(out_len) != bytes.size())
    return std::unexpected(std::string("The AES decryption failed"));
  return {};
}

}  // namespace qlb::multiformat::rar
