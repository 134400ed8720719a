/*
 * Builds a streaming 7zAES decoder. make_aes_decoder reads a cycles power, salt and IV from the
 * coder properties and gets the key from AesKeyCache. The cache derives a key with stretch only
 * once per power and salt. An OpenSSL AES-256-CBC context is then set up with padding off.
 * AesDecoder decrypts whole 16-byte blocks into a 64 KiB stage and copies them out across calls;
 * the password is turned into UTF-16LE before it is hashed.
 */
#include "aes_coder.hpp"

#include <algorithm>
#include <cstring>

#include "quillbark/common/format.hpp"
#include "quillbark/crypto/openssl.hpp"

namespace qlb::multiformat::sevenzip {

using crypto::openssl;

namespace {

// More rounds than this would keep the user waiting for minutes; 7-Zip writes 19.
constexpr unsigned kMaxCyclesPower = 24;
// With this power, stretch copies salt and password straight into the key without hashing.
constexpr unsigned kNoStretching = 0x3F;

// UTF-8 to UTF-16LE; bytes that are not UTF-8 are taken one by one as Latin-1.
std::string utf16le(std::string_view utf8) {
  std::string out;
  auto unit = [&out](char16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte sets the sequence length: 110xxxxx gives 2, 1110xxxx 3, 11110xxx 4;
    // continuation bytes and bytes from 0xF8 up give 0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // A truncated sequence or one with a bad continuation byte falls back to emitting the lead
    // byte alone as one unit.
    bool ok = len != 0 && i + len <= utf8.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      unit(b);
      ++i;
      continue;
    }
    // Example U+1F600: 0xF600 after subtracting 0x10000, giving the pair 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { openssl().EVP_MD_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { openssl().EVP_CIPHER_CTX_free(c); }
};

Result<std::array<unsigned char, 32>> stretch(unsigned power, std::span<const std::byte> salt, const std::string& password) {
  std::array<unsigned char, 32> key{};
  const std::string pw = utf16le(password);
  if (power == kNoStretching) {
    std::string raw(reinterpret_cast<const char*>(salt.data()), salt.size());
    raw += pw;
    // The key is the first 32 bytes of salt followed by password, with zeros after them when they
    // are shorter.
    std::memcpy(key.data(), raw.data(), std::min<std::size_t>(raw.size(), key.size()));
    return key;
  }
  // The block is salt, password and an 8-byte little-endian counter; it is fed whole on every
  // round into one running SHA-256, which is finalised once at the end.
  std::vector<unsigned char> block(salt.size() + pw.size() + 8, 0);
  std::memcpy(block.data(), salt.data(), salt.size());
  std::memcpy(block.data() + salt.size(), pw.data(), pw.size());
  unsigned char* counter = block.data() + salt.size() + pw.size();
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(openssl().EVP_MD_CTX_new());
  if (!ctx || openssl().EVP_DigestInit_ex(ctx.get(), openssl().EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("Cannot start SHA-256 for the 7z key"));
  // make_aes_decoder rejects powers above 24, so this is at most 2^24 rounds.
  const std::uint64_t rounds = std::uint64_t{1} << power;
  for (std::uint64_t i = 0; i < rounds; ++i) {
    openssl().EVP_DigestUpdate(ctx.get(), block.data(), block.size());
    // The counter is incremented little-endian, with the carry moving into the next byte only when
    // a byte wraps to 0.
    for (int k = 0; k < 8 && ++counter[k] == 0; ++k) {
    }
  }
  unsigned int n = 0;
  if (openssl().EVP_DigestFinal_ex(ctx.get(), key.data(), &n) != 1)
    return std::unexpected(std::string("SHA-256 failed for the 7z key"));
  return key;
}

// Decrypts whole blocks into a stage and hands them out; no padding is checked,
// since 7zAES has none to check (the source stops at the recorded size).
class AesDecoder final : public codecs::StreamDecoder {
 public:
  AesDecoder(std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx) : ctx_(std::move(ctx)), stage_(kStage) {}

  std::expected<codecs::DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                        bool input_end) override {
    std::size_t consumed = 0;
    // New input is taken only once the stage has been handed out completely; until then a call
    // consumes nothing and only copies out.
    if (at_ == have_) {
      at_ = have_ = 0;
      // Input is cut down to whole blocks and at most the stage size; example: 100 bytes offered
      // gives 96 decrypted and 4 left for the caller to pass again.
      std::size_t n = std::min(in.size(), stage_.size()) & ~std::size_t{15};
      if (n == 0) {
        // At the end of input, a leftover of fewer than 16 bytes is an error, while empty input
        // gives an empty step.
        if (input_end && !in.empty())
          return std::unexpected(std::string("the encrypted data is not a whole number of AES blocks"));
        return codecs::DecodeStep{0, 0, false};
      }
      int got = 0;
      if (openssl().EVP_DecryptUpdate(ctx_.get(), reinterpret_cast<unsigned char*>(stage_.data()), &got,
                                      reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(n)) != 1)
        return std::unexpected(std::string("AES decryption failed"));
      have_ = static_cast<std::size_t>(got);
      consumed = n;
    }
    std::size_t give = std::min(out.size(), have_ - at_);
    std::memcpy(out.data(), stage_.data() + at_, give);
    at_ += give;
    return codecs::DecodeStep{consumed, give, false};
  }

 private:
  static constexpr std::size_t kStage = 64 * 1024;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx_;
  std::vector<std::byte> stage_;
  std::size_t at_ = 0, have_ = 0;
};

}  // namespace

Result<std::array<unsigned char, 32>> AesKeyCache::key(unsigned power, std::span<const std::byte> salt) {
  // Linear search; an archive usually holds few distinct salts, and each is derived only once.
  for (const auto& e : keys_)
    if (e.power == power && std::equal(e.salt.begin(), e.salt.end(), salt.begin(), salt.end())) return e.key;
  // password_ is not checked here; make_aes_decoder has checked has_password before calling.
  auto derived = stretch(power, salt, *password_);
  if (!derived) return derived;
  keys_.push_back({power, std::vector<std::byte>(salt.begin(), salt.end()), *derived});
  return derived;
}

Result<std::unique_ptr<codecs::StreamDecoder>> make_aes_decoder(std::span<const std::byte> properties,
                                                                AesKeyCache& keys) {
  if (!keys.has_password()) return std::unexpected(std::string("The data is encrypted: a password is needed"));
  const auto invalid = [] { return std::unexpected(std::string("The 7zAES properties of this archive are invalid")); };
  if (properties.empty()) return invalid();
  const auto b0 = static_cast<std::uint8_t>(properties[0]);
  // The low six bits are the cycles power; bit 7 and bit 6 add one to the salt and IV sizes, whose
  // other parts are the high and low nibbles of the second byte.
  const unsigned power = b0 & 0x3F;
  std::size_t salt_size = 0, iv_size = 0, at = 1;
  if (b0 & 0xC0) {
    if (properties.size() < 2) return invalid();
    const auto b1 = static_cast<std::uint8_t>(properties[1]);
    salt_size = ((b0 >> 7) & 1u) + (b1 >> 4);
    // Example b0 0x53, b1 0x0F: power 19, salt 0 bytes, IV 1 + 15 = 16 bytes.
    iv_size = ((b0 >> 6) & 1u) + (b1 & 0x0Fu);
    at = 2;
  }
  // Without either top bit there is no second byte, no salt and no IV, so the IV stays all zero.
  if (properties.size() < at + salt_size + iv_size) return invalid();
  if (power > kMaxCyclesPower && power != kNoStretching)
    return std::unexpected(qlb::format("The 7zAES key asks for 2^{} hash rounds, more than the {} this reader allows",
                                       power, std::uint64_t{1} << kMaxCyclesPower));
  auto key = keys.key(power, properties.subspan(at, salt_size));
  if (!key) return std::unexpected(key.error());
  // Zero-filled so that a shorter IV is padded; iv_size is at most 1 + 15, so the copy fits.
  std::array<unsigned char, 16> iv{};
  std::memcpy(iv.data(), properties.data() + at + salt_size, iv_size);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(openssl().EVP_CIPHER_CTX_new());
  if (!ctx ||
      openssl().EVP_DecryptInit_ex(ctx.get(), openssl().EVP_aes_256_cbc(), nullptr, key->data(), iv.data()) != 1)
    return std::unexpected(std::string("Cannot start AES-256 decryption"));
  // Padding is off because AesDecoder never calls a final step and the source stops at the
  // recorded size.
  openssl().EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return std::make_unique<AesDecoder>(std::move(ctx));
}

}  // namespace qlb::multiformat::sevenzip
