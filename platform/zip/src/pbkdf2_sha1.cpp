// The SHA-1 context functions are deprecated in OpenSSL 3 in favour of EVP_MD_CTX, whose
// copies allocate; a plain SHA_CTX is copied by assignment, which is the whole saving.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "pbkdf2_sha1.hpp"

#include <algorithm>
#include <array>

#include "quillbark/crypto/openssl.hpp"

namespace qlb::zip::detail {

using crypto::openssl;

namespace {

constexpr std::size_t kBlock = 64;

struct HmacPads {
  SHA_CTX inner;
  SHA_CTX outer;
};

HmacPads hash_pads(std::string_view password) {
  std::array<unsigned char, kBlock> key{};
  if (password.size() > kBlock) {
    openssl().SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key.data());
  } else {
    std::copy(password.begin(), password.end(), key.begin());
  }
  std::array<unsigned char, kBlock> pad{};
  HmacPads p{};
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
  openssl().SHA1_Init(&p.inner);
  openssl().SHA1_Update(&p.inner, pad.data(), pad.size());
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
  openssl().SHA1_Init(&p.outer);
  openssl().SHA1_Update(&p.outer, pad.data(), pad.size());
  return p;
}

// HMAC of one message given as two parts (the second may be empty).
void hmac(const HmacPads& p, std::span<const unsigned char> a, std::span<const unsigned char> b,
          unsigned char (&out)[SHA_DIGEST_LENGTH]) {
  const crypto::OpenSsl& ssl = openssl();
  SHA_CTX c = p.inner;
  ssl.SHA1_Update(&c, a.data(), a.size());
  if (!b.empty()) ssl.SHA1_Update(&c, b.data(), b.size());
  unsigned char inner[SHA_DIGEST_LENGTH];
  ssl.SHA1_Final(inner, &c);
  c = p.outer;
  ssl.SHA1_Update(&c, inner, sizeof inner);
  ssl.SHA1_Final(out, &c);
}

}  // namespace

void pbkdf2_hmac_sha1(std::string_view password, std::span<const std::byte> salt, unsigned iterations,
                      std::span<unsigned char> out) {
  const HmacPads pads = hash_pads(password);
  const std::span<const unsigned char> salt_bytes(reinterpret_cast<const unsigned char*>(salt.data()), salt.size());
  for (std::uint32_t block = 1; !out.empty(); ++block) {
    const unsigned char index[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                    static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
    unsigned char u[SHA_DIGEST_LENGTH];
    hmac(pads, salt_bytes, index, u);
    unsigned char t[SHA_DIGEST_LENGTH];
    std::copy(std::begin(u), std::end(u), t);
    for (unsigned i = 1; i < iterations; ++i) {
      hmac(pads, u, {}, u);
      for (std::size_t k = 0; k < SHA_DIGEST_LENGTH; ++k) t[k] ^= u[k];
    }
    const std::size_t n = std::min<std::size_t>(out.size(), SHA_DIGEST_LENGTH);
    std::copy_n(t, n, out.begin());
    out = out.subspan(n);
  }
}

}  // namespace qlb::zip::detail
