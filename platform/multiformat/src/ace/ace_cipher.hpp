// ACE's member encryption: Blowfish in CBC mode from a zero IV, chained over the
// whole member. The key is one SHA-0 compression of the password (at most 50
// bytes, loaded as little-endian words, padded with 0x80 and the bit length in
// the last word); its five state words are the 160-bit Blowfish key. A wrong
// password is not detectable here: it shows as a failed CRC after decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace qlb::multiformat::ace {

class AceCipher {
 public:
  explicit AceCipher(std::string_view password);
  ~AceCipher();
  AceCipher(const AceCipher&) = delete;
  AceCipher& operator=(const AceCipher&) = delete;

  // Decrypts whole 8-byte blocks in place, continuing the chain of earlier calls.
  void decrypt(std::span<std::uint8_t> blocks);

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  std::uint32_t chain_[2] = {0, 0};
};

}  // namespace qlb::multiformat::ace
