#include "quillbark/zip/aes_entry.hpp"

#include <optional>

#include "quillbark/crypto/openssl.hpp"
#include "winzip_aes.hpp"

namespace qlb::zip {

using crypto::openssl;

namespace {

constexpr std::uint8_t kStrength256 = 3;

}  // namespace

struct AesEntry::State {
  std::array<std::byte, kSaltSize> salt{};
  std::array<std::byte, kVerifierSize> verifier{};
  std::optional<detail::WinzipAesSession> session;
  std::uint64_t encrypted = 0;
};

static_assert(AesEntry::kVerifierSize == detail::kAesVerifierSize);
static_assert(AesEntry::kAuthCodeSize == detail::kAesAuthCodeSize);

AesEntry::AesEntry(std::unique_ptr<State> state) : state_(std::move(state)) {}
AesEntry::AesEntry(AesEntry&&) noexcept = default;
AesEntry& AesEntry::operator=(AesEntry&&) noexcept = default;
AesEntry::~AesEntry() = default;

std::expected<AesEntry, std::string> AesEntry::start(std::string_view password) {
  auto state = std::make_unique<State>();
  if (openssl().RAND_bytes(reinterpret_cast<unsigned char*>(state->salt.data()),
                           static_cast<int>(state->salt.size())) != 1)
    return std::unexpected(std::string("cannot draw a random salt"));
  auto session = detail::WinzipAesSession::start(password, state->salt, kStrength256, state->verifier);
  if (!session) return std::unexpected(session.error());
  state->session = std::move(*session);
  return AesEntry(std::move(state));
}

const std::array<std::byte, AesEntry::kSaltSize>& AesEntry::salt() const { return state_->salt; }
const std::array<std::byte, AesEntry::kVerifierSize>& AesEntry::verifier() const { return state_->verifier; }
std::uint64_t AesEntry::encrypted() const { return state_->encrypted; }

std::expected<void, std::string> AesEntry::encrypt(std::span<std::byte> data) {
  if (auto r = state_->session->encrypt(data); !r) return r;
  state_->encrypted += data.size();
  return {};
}

std::expected<std::array<std::byte, AesEntry::kAuthCodeSize>, std::string> AesEntry::auth_code() {
  return state_->session->auth_code();
}

}  // namespace qlb::zip
