// The lean PBKDF2-HMAC-SHA1 gives OpenSSL's bytes for every password length (a key longer
// than the HMAC block is hashed first), salt size and output length the AES strengths use.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "pbkdf2_sha1.hpp"

namespace {

std::vector<unsigned char> reference(const std::string& password, const std::vector<std::byte>& salt,
                                     unsigned iterations, std::size_t size) {
  std::vector<unsigned char> out(size);
  EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                                   reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                                   static_cast<int>(iterations), static_cast<int>(size), out.data()),
            1);
  return out;
}

}  // namespace

TEST(Pbkdf2Sha1, SameBytesAsOpenSsl) {
  const std::string passwords[] = {"", "a", "PASSWORD", "비밀번호 한글", std::string(64, 'x'), std::string(65, 'y'),
                                   std::string(200, 'z')};
  struct Shape { std::size_t salt; std::size_t out; };
  const Shape shapes[] = {{8, 34}, {12, 50}, {16, 66}, {16, 20}, {16, 1}};
  for (const auto& password : passwords) {
    for (const Shape& shape : shapes) {
      for (unsigned iterations : {1u, 2u, 1000u}) {
        SCOPED_TRACE(testing::Message() << password.size() << "-byte password, salt " << shape.salt << ", out "
                                        << shape.out << ", " << iterations << " rounds");
        std::vector<std::byte> salt(shape.salt);
        for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::byte>(i * 37 + password.size());
        std::vector<unsigned char> ours(shape.out);
        qlb::zip::detail::pbkdf2_hmac_sha1(password, salt, iterations, ours);
        EXPECT_EQ(ours, reference(password, salt, iterations, shape.out));
      }
    }
  }
}
