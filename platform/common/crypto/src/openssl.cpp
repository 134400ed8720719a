#include "quillbark/crypto/openssl.hpp"

#include "quillbark/common/loaded_library.hpp"

namespace qlb::crypto {
namespace {

// The soname of the OpenSSL 3 libcrypto the headers belong to.
constexpr const char* kLibrary = "libcrypto.so.3";

}  // namespace

OpenSsl load_openssl() {
  void* library = load_library(kLibrary);
  OpenSsl c{};
#define QLB_OPENSSL_TAKE(name) take_function(library, c.name, #name)
  QLB_OPENSSL_TAKE(EVP_sha1);
  QLB_OPENSSL_TAKE(EVP_sha256);
  QLB_OPENSSL_TAKE(SHA256);
  QLB_OPENSSL_TAKE(EVP_MD_CTX_new);
  QLB_OPENSSL_TAKE(EVP_MD_CTX_free);
  QLB_OPENSSL_TAKE(EVP_MD_CTX_copy_ex);
  QLB_OPENSSL_TAKE(EVP_DigestInit_ex);
  QLB_OPENSSL_TAKE(EVP_DigestUpdate);
  QLB_OPENSSL_TAKE(EVP_DigestFinal_ex);
  QLB_OPENSSL_TAKE(PKCS5_PBKDF2_HMAC);
  QLB_OPENSSL_TAKE(PKCS5_PBKDF2_HMAC_SHA1);
  QLB_OPENSSL_TAKE(HMAC);
  QLB_OPENSSL_TAKE(EVP_aes_128_cbc);
  QLB_OPENSSL_TAKE(EVP_aes_256_cbc);
  QLB_OPENSSL_TAKE(EVP_aes_128_ecb);
  QLB_OPENSSL_TAKE(EVP_aes_192_ecb);
  QLB_OPENSSL_TAKE(EVP_aes_256_ecb);
  QLB_OPENSSL_TAKE(EVP_CIPHER_CTX_new);
  QLB_OPENSSL_TAKE(EVP_CIPHER_CTX_free);
  QLB_OPENSSL_TAKE(EVP_CIPHER_CTX_set_padding);
  QLB_OPENSSL_TAKE(EVP_DecryptInit_ex);
  QLB_OPENSSL_TAKE(EVP_DecryptUpdate);
  QLB_OPENSSL_TAKE(EVP_EncryptInit_ex);
  QLB_OPENSSL_TAKE(EVP_EncryptUpdate);
  QLB_OPENSSL_TAKE(EVP_MAC_fetch);
  QLB_OPENSSL_TAKE(EVP_MAC_free);
  QLB_OPENSSL_TAKE(EVP_MAC_CTX_new);
  QLB_OPENSSL_TAKE(EVP_MAC_CTX_free);
  QLB_OPENSSL_TAKE(EVP_MAC_init);
  QLB_OPENSSL_TAKE(EVP_MAC_update);
  QLB_OPENSSL_TAKE(EVP_MAC_final);
  QLB_OPENSSL_TAKE(OSSL_PARAM_construct_utf8_string);
  QLB_OPENSSL_TAKE(OSSL_PARAM_construct_end);
  QLB_OPENSSL_TAKE(CRYPTO_memcmp);
  QLB_OPENSSL_TAKE(OPENSSL_cleanse);
  QLB_OPENSSL_TAKE(RAND_bytes);
  QLB_OPENSSL_TAKE(SHA1);
  QLB_OPENSSL_TAKE(SHA1_Init);
  QLB_OPENSSL_TAKE(SHA1_Update);
  QLB_OPENSSL_TAKE(SHA1_Final);
  QLB_OPENSSL_TAKE(BF_encrypt);
  QLB_OPENSSL_TAKE(BF_decrypt);
#undef QLB_OPENSSL_TAKE
  // The library stays loaded for the life of the process, as a linked one would.
  return c;
}

}  // namespace qlb::crypto
