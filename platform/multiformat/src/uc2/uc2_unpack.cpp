#include "uc2_unpack.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "quillbark/codecs/uc2.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::uint32_t kBuiltIn = 0;
constexpr std::uint32_t kBuiltInInRecords = 0xDEDEDEDE;  // how a master record names the built-in dictionary
constexpr std::uint32_t kZeros = 1;
constexpr std::size_t kZerosLength = 512;
// Real archives chain a master through one other at most; a longer chain is damage.
constexpr unsigned kMaxChain = 8;
constexpr std::uint16_t kUnfilledCheck = 0xDEDE;
constexpr unsigned kTurbo = 80;
constexpr std::size_t kMaxDelta = 10;

// `subject` opening a sentence: "the UC2 directory" becomes "The UC2 directory".
std::string opening(std::string subject) {
  if (!subject.empty() && subject[0] >= 'a' && subject[0] <= 'z') subject[0] = static_cast<char>(subject[0] - 'a' + 'A');
  return subject;
}

// The delta distance a method undoes after the LZ stage, 0 for none.
std::expected<unsigned, std::string> delta_distance(unsigned method, const std::string& subject) {
  if (method >= 1 && method <= 9) return 0u;
  if (method >= 21 && method <= 29) return 1u;
  if (method >= 30 && method <= 39) return method - 29;
  if (method >= 40 && method <= 49) return method - 39;
  if (method == kTurbo) return std::unexpected(qlb::format("{} is packed with UC2's Turbo method (80), which cannot be unpacked", opening(subject)));
  return std::unexpected(qlb::format("{} is packed with UC2 method {}, which does not exist", opening(subject), method));
}

// UC2's checksum: 0xA55A with every byte XORed in, bytes at even offsets into the low half.
class Checksum {
 public:
  void add(std::span<const char> bytes) {
    for (char c : bytes) {
      value_ ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << (odd_ ? 8 : 0));
      odd_ = !odd_;
    }
  }
  std::uint16_t value() const { return value_; }

 private:
  std::uint16_t value_ = 0xA55A;
  bool odd_ = false;
};

// Undoes out[i] = coded[i] + out[i - k], starting from zeros.
class DeltaUndo {
 public:
  explicit DeltaUndo(unsigned distance) : distance_(distance) {}
  void apply(std::span<char> bytes) {
    for (char& c : bytes) {
      c = static_cast<char>(c + last_[at_]);
      last_[at_] = c;
      at_ = (at_ + 1) % distance_;
    }
  }

 private:
  unsigned distance_;
  std::array<char, kMaxDelta> last_{};
  unsigned at_ = 0;
};

std::string needs_builtin_text(const std::string& subject) {
  return qlb::format("{} is packed against UC2's built-in dictionary, which this program does not have", opening(subject));
}

}  // namespace

Uc2Unpacker::Uc2Unpacker(const ArchiveFile& file, std::vector<Uc2Master> masters, std::uint64_t memory_limit)
    : file_(file), cache_limit_(memory_limit / 8) {
  for (auto& m : masters) masters_.emplace(m.id, m);
}

std::expected<void, std::string> Uc2Unpacker::unpack(const Uc2Stream& stream, std::uint64_t size, std::uint16_t check,
                                                     const std::string& subject, const codecs::ByteSink& sink) {
  auto done = decode(stream, size, check, subject, 0, sink);
  if (!done) return std::unexpected(std::move(done.error().text));
  return {};
}

std::expected<void, Uc2Unpacker::Failure> Uc2Unpacker::decode(const Uc2Stream& stream, std::uint64_t size,
                                                              std::optional<std::uint16_t> check, const std::string& subject,
                                                              unsigned depth, const codecs::ByteSink& sink) {
  auto fail = [](std::string text) { return std::unexpected(Failure{std::move(text)}); };
  auto delta = delta_distance(stream.method, subject);
  if (!delta) return fail(std::move(delta.error()));
  if (stream.volume != 1) return fail(qlb::format("{} lies in another part of a UC2 volume set, which cannot be read", opening(subject)));
  if (stream.offset < kUc2HeadersSize || stream.offset >= file_.length() || stream.packed > file_.length() - stream.offset)
    return fail(qlb::format("{} runs past the end of the archive", opening(subject)));

  Master history;
  bool known = true;
  if (stream.master == kZeros) {
    history = std::make_shared<const std::vector<unsigned char>>(kZerosLength, 0);
  } else if (stream.master == kBuiltIn || stream.master == kBuiltInInRecords) {
    known = false;
  } else {
    auto m = master(stream.master, depth + 1);
    if (!m) return std::unexpected(std::move(m.error()));
    known = *m != nullptr;
    history = std::move(*m);
  }
  // The window holds what the LZ stage made, which for a delta method is the master delta-coded.
  if (history && *delta > 0) {
    auto coded = std::make_shared<std::vector<unsigned char>>(*history);
    for (std::size_t k = coded->size(); k-- > *delta;) (*coded)[k] = static_cast<unsigned char>((*coded)[k] - (*history)[k - *delta]);
    history = std::move(coded);
  }

  Checksum sum;
  DeltaUndo undo(std::max(*delta, 1u));
  std::vector<char> undone;
  codecs::ByteSink coded = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
    sum.add(bytes);
    if (*delta == 0) return sink(bytes);
    undone.assign(bytes.begin(), bytes.end());
    undo.apply(undone);
    return sink(undone);
  };
  const std::uint64_t length = stream.packed != 0 ? stream.packed : file_.length() - stream.offset;
  std::span<const unsigned char> window;
  if (history) window = *history;
  auto decoded = codecs::uc2_decode(file_.range(stream.offset, length), coded, window, known, size);
  if (!decoded) {
    if (decoded.error() == codecs::kUc2UnknownHistory) return std::unexpected(Failure{needs_builtin_text(subject), true});
    return fail(qlb::format("Cannot unpack {}: {}", subject, decoded.error()));
  }
  if (check && sum.value() != *check) return fail(qlb::format("Checksum error in {}", subject));
  return {};
}

std::expected<Uc2Unpacker::Master, Uc2Unpacker::Failure> Uc2Unpacker::master(std::uint32_t id, unsigned depth) {
  auto fail = [](std::string text) { return std::unexpected(Failure{std::move(text)}); };
  if (auto cached = cache_.find(id); cached != cache_.end()) return cached->second;
  auto record = masters_.find(id);
  if (record == masters_.end()) return fail(qlb::format("UC2 master {} is missing from the archive", id));
  if (std::find(chain_.begin(), chain_.end(), id) != chain_.end())
    return fail(qlb::format("UC2 master {} is packed against itself, through other masters", id));
  if (depth > kMaxChain) return fail(qlb::format("UC2 master {} lies behind a chain of more than {} masters", id, kMaxChain));

  const Uc2Master& m = record->second;
  auto bytes = std::make_shared<std::vector<unsigned char>>();
  bytes->reserve(m.length);
  codecs::ByteSink collect = [&](std::span<const char> part) -> std::expected<void, std::string> {
    bytes->insert(bytes->end(), part.begin(), part.end());
    return {};
  };
  std::optional<std::uint16_t> check;
  if (m.check != kUnfilledCheck) check = m.check;
  chain_.push_back(id);
  auto decoded = decode(m.stream, m.length, check, qlb::format("UC2 master {}", id), depth, collect);
  chain_.pop_back();
  Master result;
  if (!decoded) {
    if (!decoded.error().needs_builtin) return std::unexpected(std::move(decoded.error()));
  } else if (bytes->size() != m.length) {
    return fail(qlb::format("Cannot unpack UC2 master {}: damaged data (it ends after {} of its {} bytes)", id, bytes->size(), m.length));
  } else {
    result = std::move(bytes);
  }
  if (cached_bytes_ + m.length > cache_limit_) {
    cache_.clear();
    cached_bytes_ = 0;
  }
  cache_.emplace(id, result);
  if (result) cached_bytes_ += m.length;
  return result;
}

}  // namespace qlb::multiformat
