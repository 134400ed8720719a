// 7zAES: AES-256-CBC whose key is SHA-256 stretched over 2^n rounds of salt,
// password (UTF-16LE) and a round counter. Nothing in the archive verifies the
// key, so a wrong password shows only as a failure of the next coder or a CRC.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "header_cursor.hpp"
#include "quillbark/codecs/stream_decoder.hpp"

namespace qlb::multiformat::sevenzip {

// The stretched keys of one archive's password by salt and round count; deriving
// one takes a noticeable time, and every folder of an archive usually shares it.
class AesKeyCache {
 public:
  explicit AesKeyCache(std::optional<std::string> password) : password_(std::move(password)) {}
  bool has_password() const { return password_.has_value(); }
  Result<std::array<unsigned char, 32>> key(unsigned cycles_power, std::span<const std::byte> salt);

 private:
  struct Entry {
    unsigned power;
    std::vector<std::byte> salt;
    std::array<unsigned char, 32> key;
  };
  std::optional<std::string> password_;
  std::vector<Entry> keys_;
};

// Fails with a text that says "password" when none was given.
Result<std::unique_ptr<codecs::StreamDecoder>> make_aes_decoder(std::span<const std::byte> properties,
                                                                AesKeyCache& keys);

}  // namespace qlb::multiformat::sevenzip
