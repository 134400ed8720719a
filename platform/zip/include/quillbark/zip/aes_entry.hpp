// The WinZip AES-256 (AE-2) encryption of one entry, made apart from the writer so that callers
// can run its costly part on their own threads: the key derivation (PBKDF2-HMAC-SHA1, 1,000
// rounds from a salt drawn at random), and for an entry whose data is at hand, the encryption
// and authentication of all of it. The writer takes the object with `Writer::start_file` and
// writes the salt and verification value, the ciphertext and the authentication code, exactly as
// it does for keys it derives itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qlb::zip {

class AesEntry {
 public:
  static constexpr std::size_t kSaltSize = 16;
  static constexpr std::size_t kVerifierSize = 2;
  static constexpr std::size_t kAuthCodeSize = 10;

  // Draws the salt and derives the keys. Safe to call from several threads at once.
  static std::expected<AesEntry, std::string> start(std::string_view password);
  AesEntry(AesEntry&&) noexcept;
  AesEntry& operator=(AesEntry&&) noexcept;
  ~AesEntry();

  const std::array<std::byte, kSaltSize>& salt() const;
  const std::array<std::byte, kVerifierSize>& verifier() const;
  // Encrypts the entry's next data bytes in place, in order, and adds them to the authentication code.
  std::expected<void, std::string> encrypt(std::span<std::byte> data);
  // Bytes encrypted so far.
  std::uint64_t encrypted() const;
  // The authentication code of all the ciphertext; nothing is encrypted after it.
  std::expected<std::array<std::byte, kAuthCodeSize>, std::string> auth_code();

 private:
  struct State;
  explicit AesEntry(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qlb::zip
