#include "winzip_aes.hpp"

#include "pbkdf2_sha1.hpp"

#include "quillbark/crypto/openssl.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qlb::zip::detail {

using crypto::openssl;

namespace {

constexpr int kIterations = 1000;
constexpr std::size_t kBlock = 16;
// Keystream is made this many bytes at a time: one cipher call per chunk instead of per block.
constexpr std::size_t kKeystreamChunk = 16384;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { openssl().EVP_CIPHER_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { openssl().EVP_MAC_CTX_free(c); }
};

// Eight bytes at a time: a byte loop here cost as much as the cipher itself.
void xor_into(std::span<std::byte> data, std::span<const std::byte> keystream) {
  std::size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    std::uint64_t a, k;
    std::memcpy(&a, data.data() + i, 8);
    std::memcpy(&k, keystream.data() + i, 8);
    a ^= k;
    std::memcpy(data.data() + i, &a, 8);
  }
  for (; i < data.size(); ++i) data[i] ^= keystream[i];
}

}  // namespace

std::size_t aes_key_size(std::uint8_t strength) {
  switch (strength) {
    case 1: return 16;
    case 2: return 24;
    case 3: return 32;
    default: return 0;
  }
}

struct WinzipAesSession::State {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> mac;
  std::uint64_t counter = 0;                // blocks used so far; the next block's counter is counter + 1
  std::vector<std::byte> counters;          // scratch input of the cipher
  std::vector<std::byte> keystream;
  std::size_t keystream_pos = 0;            // unused bytes start here
};

WinzipAesSession::WinzipAesSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
WinzipAesSession::WinzipAesSession(WinzipAesSession&&) noexcept = default;
WinzipAesSession& WinzipAesSession::operator=(WinzipAesSession&&) noexcept = default;
WinzipAesSession::~WinzipAesSession() = default;

std::expected<WinzipAesSession, std::string> WinzipAesSession::start(std::string_view password,
                                                                     std::span<const std::byte> salt,
                                                                     std::uint8_t strength,
                                                                     std::array<std::byte, kAesVerifierSize>& verifier) {
  std::size_t key_size = aes_key_size(strength);
  if (key_size == 0 || salt.size() != key_size / 2)
    return std::unexpected(std::string("unsupported AES encryption strength"));
  std::vector<unsigned char> derived(2 * key_size + kAesVerifierSize);
  pbkdf2_hmac_sha1(password, salt, static_cast<unsigned>(kIterations), derived);

  auto state = std::make_unique<State>();
  state->cipher.reset(openssl().EVP_CIPHER_CTX_new());
  const EVP_CIPHER* kind = key_size == 16   ? openssl().EVP_aes_128_ecb()
                           : key_size == 24 ? openssl().EVP_aes_192_ecb()
                                            : openssl().EVP_aes_256_ecb();
  if (!state->cipher || openssl().EVP_EncryptInit_ex(state->cipher.get(), kind, nullptr, derived.data(), nullptr) != 1)
    return std::unexpected(std::string("cannot start AES"));
  openssl().EVP_CIPHER_CTX_set_padding(state->cipher.get(), 0);

  EVP_MAC* hmac = openssl().EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (hmac == nullptr) return std::unexpected(std::string("cannot start HMAC-SHA1"));
  state->mac.reset(openssl().EVP_MAC_CTX_new(hmac));
  openssl().EVP_MAC_free(hmac);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {openssl().OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         openssl().OSSL_PARAM_construct_end()};
  if (!state->mac || openssl().EVP_MAC_init(state->mac.get(), derived.data() + key_size, key_size, params) != 1)
    return std::unexpected(std::string("cannot start HMAC-SHA1"));

  std::copy_n(reinterpret_cast<const std::byte*>(derived.data() + 2 * key_size), kAesVerifierSize, verifier.begin());
  state->counters.resize(kKeystreamChunk);
  state->keystream.resize(kKeystreamChunk);
  state->keystream_pos = kKeystreamChunk;
  return WinzipAesSession(std::move(state));
}

std::expected<void, std::string> WinzipAesSession::apply_keystream(std::span<std::byte> data) {
  State& s = *state_;
  std::size_t done = 0;
  while (done < data.size()) {
    if (s.keystream_pos == s.keystream.size()) {
      // Counter blocks: the block number as a 128-bit little-endian integer, starting at 1. The
      // upper half stays zero from the start, since no entry reaches 2^64 blocks.
      for (std::size_t b = 0; b < kKeystreamChunk / kBlock; ++b) {
        const std::uint64_t n = ++s.counter;
        for (std::size_t i = 0; i < 8; ++i) s.counters[b * kBlock + i] = static_cast<std::byte>(n >> (8 * i));
      }
      int out_len = 0;
      if (openssl().EVP_EncryptUpdate(s.cipher.get(), reinterpret_cast<unsigned char*>(s.keystream.data()), &out_len,
                                      reinterpret_cast<const unsigned char*>(s.counters.data()),
                                      static_cast<int>(kKeystreamChunk)) != 1)
        return std::unexpected(std::string("AES encryption failed"));
      s.keystream_pos = 0;
    }
    const std::size_t n = std::min(data.size() - done, s.keystream.size() - s.keystream_pos);
    xor_into(data.subspan(done, n), std::span<const std::byte>(s.keystream).subspan(s.keystream_pos, n));
    s.keystream_pos += n;
    done += n;
  }
  return {};
}

std::expected<void, std::string> WinzipAesSession::decrypt(std::span<std::byte> data) {
  if (openssl().EVP_MAC_update(state_->mac.get(), reinterpret_cast<const unsigned char*>(data.data()),
                               data.size()) != 1)
    return std::unexpected(std::string("HMAC-SHA1 failed"));
  return apply_keystream(data);
}

std::expected<void, std::string> WinzipAesSession::encrypt(std::span<std::byte> data) {
  if (auto r = apply_keystream(data); !r) return r;
  if (openssl().EVP_MAC_update(state_->mac.get(), reinterpret_cast<const unsigned char*>(data.data()),
                               data.size()) != 1)
    return std::unexpected(std::string("HMAC-SHA1 failed"));
  return {};
}

std::expected<std::array<std::byte, kAesAuthCodeSize>, std::string> WinzipAesSession::auth_code() {
  unsigned char full[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  if (openssl().EVP_MAC_final(state_->mac.get(), full, &len, sizeof full) != 1 || len < kAesAuthCodeSize)
    return std::unexpected(std::string("HMAC-SHA1 failed"));
  std::array<std::byte, kAesAuthCodeSize> code{};
  std::copy_n(reinterpret_cast<const std::byte*>(full), kAesAuthCodeSize, code.begin());
  return code;
}

}  // namespace qlb::zip::detail
