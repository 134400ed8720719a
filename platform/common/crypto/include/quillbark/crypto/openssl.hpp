// OpenSSL's libcrypto, loaded when an archive first needs a cipher, a digest or random bytes
// instead of with the program. libcrypto binds several thousand of its own symbols when it is
// loaded, which was two fifths of the loader's work at start-up, while listing or extracting an
// archive without a password never calls it. Every call goes through `openssl()`, whose members
// are named and typed as the functions of OpenSSL's headers.
#pragma once

#include <openssl/blowfish.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace qlb::crypto {

struct OpenSsl {
  decltype(&::EVP_sha1) EVP_sha1;
  decltype(&::EVP_sha256) EVP_sha256;
  decltype(&::SHA256) SHA256;
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
  decltype(&::EVP_MD_CTX_copy_ex) EVP_MD_CTX_copy_ex;
  decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex;
  decltype(&::EVP_DigestUpdate) EVP_DigestUpdate;
  decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex;
  decltype(&::PKCS5_PBKDF2_HMAC) PKCS5_PBKDF2_HMAC;
  decltype(&::PKCS5_PBKDF2_HMAC_SHA1) PKCS5_PBKDF2_HMAC_SHA1;
  decltype(&::HMAC) HMAC;
  decltype(&::EVP_aes_128_cbc) EVP_aes_128_cbc;
  decltype(&::EVP_aes_256_cbc) EVP_aes_256_cbc;
  decltype(&::EVP_aes_128_ecb) EVP_aes_128_ecb;
  decltype(&::EVP_aes_192_ecb) EVP_aes_192_ecb;
  decltype(&::EVP_aes_256_ecb) EVP_aes_256_ecb;
  decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
  decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
  decltype(&::EVP_CIPHER_CTX_set_padding) EVP_CIPHER_CTX_set_padding;
  decltype(&::EVP_DecryptInit_ex) EVP_DecryptInit_ex;
  decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate;
  decltype(&::EVP_EncryptInit_ex) EVP_EncryptInit_ex;
  decltype(&::EVP_EncryptUpdate) EVP_EncryptUpdate;
  decltype(&::EVP_MAC_fetch) EVP_MAC_fetch;
  decltype(&::EVP_MAC_free) EVP_MAC_free;
  decltype(&::EVP_MAC_CTX_new) EVP_MAC_CTX_new;
  decltype(&::EVP_MAC_CTX_free) EVP_MAC_CTX_free;
  decltype(&::EVP_MAC_init) EVP_MAC_init;
  decltype(&::EVP_MAC_update) EVP_MAC_update;
  decltype(&::EVP_MAC_final) EVP_MAC_final;
  decltype(&::OSSL_PARAM_construct_utf8_string) OSSL_PARAM_construct_utf8_string;
  decltype(&::OSSL_PARAM_construct_end) OSSL_PARAM_construct_end;
  decltype(&::CRYPTO_memcmp) CRYPTO_memcmp;
  decltype(&::OPENSSL_cleanse) OPENSSL_cleanse;
  decltype(&::RAND_bytes) RAND_bytes;
  // Deprecated in OpenSSL 3 but kept on purpose by their callers (a SHA_CTX copies by
  // assignment; ACE's Blowfish works on little-endian words): typed out, so that naming
  // them here raises no deprecation warning.
  unsigned char* (*SHA1)(const unsigned char* data, size_t count, unsigned char* digest);
  int (*SHA1_Init)(SHA_CTX* c);
  int (*SHA1_Update)(SHA_CTX* c, const void* data, size_t len);
  int (*SHA1_Final)(unsigned char* digest, SHA_CTX* c);
  void (*BF_encrypt)(BF_LONG* data, const BF_KEY* key);
  void (*BF_decrypt)(BF_LONG* data, const BF_KEY* key);
};

// Loads libcrypto and looks its functions up. It is a dependency of the program as much as a
// linked library: when it cannot be loaded, the process ends as it would have at start-up.
OpenSsl load_openssl();

// libcrypto's functions, the library loaded at the first call. Inline, so that the key
// derivation's inner loops pay one test of a flag per call and no call into this library.
inline const OpenSsl& openssl() {
  static const OpenSsl calls = load_openssl();
  return calls;
}

}  // namespace qlb::crypto
