// PBKDF2-HMAC-SHA1 for the WinZip AES keys, the same bytes as OpenSSL's PKCS5_PBKDF2_HMAC_SHA1.
// That call sets up a generic HMAC afresh for each of its thousands of rounds; here the two
// HMAC pads are hashed once per password and every round only copies those SHA-1 states and
// hashes its 20 bytes, which makes a key a few times cheaper. It matters because every AES
// entry derives its own key from its own salt.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qlb::zip::detail {

// Fills `out` with the derived bytes.
void pbkdf2_hmac_sha1(std::string_view password, std::span<const std::byte> salt, unsigned iterations,
                      std::span<unsigned char> out);

}  // namespace qlb::zip::detail
