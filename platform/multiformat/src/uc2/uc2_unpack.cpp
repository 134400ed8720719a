/*
 * Unpacks one UC2 stream (a file, the directory or a master) through the UC2 codec and checks its
 * 16-bit checksum. decode picks the LZ history from the stream's master: 512 zeros, the built-in
 * dictionary (not available), or another master unpacked by master(). master() recurses through
 * decode, tracks the chain to refuse loops and deep chains, and caches results up to an eighth of
 * the memory limit. Delta methods are undone after the LZ stage: as the bytes arrive for files, or
 * in place with unknown flags for masters.
 */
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
  // Methods map to distances: 1-9 none, 21-29 one, 30-39 and 40-49 one to ten. So 33 gives 4 and
  // 49 gives 10, which is kMaxDelta.
  if (method >= 1 && method <= 9) return 0u;
  if (method >= 21 && method <= 29) return 1u;
  if (method >= 30 && method <= 39) return method - 29;
  if (method >= 40 && method <= 49) return method - 39;
  if (method == kTurbo) return std::unexpected(qlb::format("{} is packed with UC2's Turbo method (80), which cannot be unpacked", opening(subject)));
  // Method 0 and anything between the ranges, such as 10 or 50, ends up here.
  return std::unexpected(qlb::format("{} is packed with UC2 method {}, which does not exist", opening(subject), method));
}

// UC2's checksum: 0xA55A with every byte XORed in, bytes at even offsets into the low half.
class Checksum {
 public:
  void add(std::span<const char> bytes) {
    for (char c : bytes) {
      // odd_ carries over between calls, so where the bytes are split makes no difference. Bytes
      // 01 02 give 0xA55A ^ 0x0001 ^ 0x0200 = 0xA75B.
      value_ ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << (odd_ ? 8 : 0));
      odd_ = !odd_;
    }
  }
  std::uint16_t value() const { return value_; }

 private:
  std::uint16_t value_ = 0xA55A;
  bool odd_ = false;
};

// Undoes out[i] = coded[i] + out[i - k], starting from zeros, as the bytes come.
class DeltaUndo {
 public:
  explicit DeltaUndo(unsigned distance) : distance_(distance) {}
  void apply(std::span<char> bytes) {
    for (char& c : bytes) {
      c = static_cast<char>(c + last_[at_]);
      last_[at_] = c;
      // last_ is a ring of the last `distance` outputs. With distance 2, coded bytes 5 1 2 3 give
      // 5 1 7 4.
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
  // If an id repeats, the first record is kept, since emplace does not replace.
  for (auto& m : masters) masters_.emplace(m.id, m);
}

std::expected<void, std::string> Uc2Unpacker::unpack(const Uc2Stream& stream, std::uint64_t size, std::uint16_t check,
                                                     const std::string& subject, const codecs::ByteSink& sink) {
  // Starts at depth 0, so the first master behind a stream is at depth 1.
  return decode(stream, size, check, subject, 0, sink, nullptr);
}

std::expected<void, std::string> Uc2Unpacker::decode(const Uc2Stream& stream, std::uint64_t size,
                                                     std::optional<std::uint16_t> check, const std::string& subject,
                                                     unsigned depth, const codecs::ByteSink& sink,
                                                     std::vector<unsigned char>* unknown_out) {
  auto delta = delta_distance(stream.method, subject);
  if (!delta) return std::unexpected(std::move(delta.error()));
  if (stream.volume != 1)
    return std::unexpected(qlb::format("{} lies in another part of a UC2 volume set, which cannot be read", opening(subject)));
  // The offset must lie past the headers and inside the file, and the packed size must fit in what
  // follows it.
  if (stream.offset < kUc2HeadersSize || stream.offset >= file_.length() || stream.packed > file_.length() - stream.offset)
    return std::unexpected(qlb::format("{} runs past the end of the archive", opening(subject)));

  codecs::Uc2History history;
  std::vector<unsigned char> zeros, coded_bytes, coded_unknown;
  Master master_data;
  if (stream.master == kZeros) {
    zeros.assign(kZerosLength, 0);
    // history.bytes views `zeros`, which lives until decode returns.
    history.bytes = zeros;
  } else if (stream.master == kBuiltIn || stream.master == kBuiltInInRecords) {
    // No bytes are given; a kUc2UnknownHistory error from the codec is then reported as the
    // missing built-in dictionary.
    history.unknown_before = true;
  } else {
    auto m = master(stream.master, depth + 1);
    if (!m) return std::unexpected(std::move(m.error()));
    master_data = std::move(*m);
    history.bytes = master_data->bytes;
    history.unknown = master_data->unknown;
    // The window holds what the LZ stage made, which for a delta method is the master delta-coded.
    if (*delta > 0) {
      const auto& b = master_data->bytes;
      const auto& u = master_data->unknown;
      coded_bytes = b;
      coded_unknown = u;
      // Runs from the end down and reads only the untouched copy b. The first delta bytes stay as
      // they are because the output starts from zeros. For example, 5 1 7 4 at distance 2 becomes
      // 5 1 2 3.
      for (std::size_t k = b.size(); k-- > *delta;) {
        coded_bytes[k] = static_cast<unsigned char>(b[k] - b[k - *delta]);
        if (!u.empty()) coded_unknown[k] = u[k] | u[k - *delta];
      }
      history.bytes = coded_bytes;
      history.unknown = coded_unknown;
    }
  }

  Checksum sum;
  // At least 1, so the ring index never takes a modulo by zero when no delta applies.
  DeltaUndo undo(std::max(*delta, 1u));
  std::vector<char> undone;
  // For a master, master() undoes the delta together with the unknown flags, so here its bytes go
  // out still coded.
  const bool undo_here = *delta > 0 && unknown_out == nullptr;
  codecs::ByteSink coded = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
    // The checksum covers the LZ output, taken before the delta is undone.
    sum.add(bytes);
    if (!undo_here) return sink(bytes);
    undone.assign(bytes.begin(), bytes.end());
    undo.apply(undone);
    return sink(undone);
  };
  // A packed size of 0 lets the stream run to the end of the file.
  const std::uint64_t length = stream.packed != 0 ? stream.packed : file_.length() - stream.offset;
  auto decoded = codecs::uc2_decode(file_.range(stream.offset, length), coded, history, size, unknown_out);
  if (!decoded) {
    if (decoded.error() == codecs::kUc2UnknownHistory) return std::unexpected(needs_builtin_text(subject));
    return std::unexpected(qlb::format("Cannot unpack {}: {}", subject, decoded.error()));
  }
  // Bytes that are not known cannot be summed; a file that copies them fails anyway.
  const bool all_known = !unknown_out || std::none_of(unknown_out->begin(), unknown_out->end(), [](unsigned char u) { return u != 0; });
  // check is empty for a master whose record left it unfilled, and skipped when any byte is
  // unknown.
  if (check && all_known && sum.value() != *check) return std::unexpected(qlb::format("Checksum error in {}", subject));
  return {};
}

std::expected<Uc2Unpacker::Master, std::string> Uc2Unpacker::master(std::uint32_t id, unsigned depth) {
  // A cached master is returned before the chain and depth checks.
  if (auto cached = cache_.find(id); cached != cache_.end()) return cached->second;
  auto record = masters_.find(id);
  if (record == masters_.end()) return std::unexpected(qlb::format("UC2 master {} is missing from the archive", id));
  // chain_ holds the masters being decoded right now; meeting one of them again means a loop such
  // as 5, 6, 5.
  if (std::find(chain_.begin(), chain_.end(), id) != chain_.end())
    return std::unexpected(qlb::format("UC2 master {} is packed against itself, through other masters", id));
  // depth grows by one for each master in the chain, so a ninth nested master is refused.
  if (depth > kMaxChain)
    return std::unexpected(qlb::format("UC2 master {} lies behind a chain of more than {} masters", id, kMaxChain));

  const Uc2Master& m = record->second;
  auto data = std::make_shared<MasterData>();
  data->bytes.reserve(m.length);
  codecs::ByteSink collect = [&](std::span<const char> part) -> std::expected<void, std::string> {
    data->bytes.insert(data->bytes.end(), part.begin(), part.end());
    return {};
  };
  std::optional<std::uint16_t> check;
  if (m.check != kUnfilledCheck) check = m.check;
  // Pushed before decode and popped after it, on success or failure alike, so chain_ always
  // matches the current recursion.
  chain_.push_back(id);
  auto decoded = decode(m.stream, m.length, check, qlb::format("UC2 master {}", id), depth, collect, &data->unknown);
  chain_.pop_back();
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (data->bytes.size() != m.length)
    return std::unexpected(qlb::format("Cannot unpack UC2 master {}: damaged data (it ends after {} of its {} bytes)", id,
                                       data->bytes.size(), m.length));
  // decode already accepted this method, so the expected holds a value.
  const unsigned delta = *delta_distance(m.stream.method, {});
  auto& u = data->unknown;
  // A byte the decoder gave no flag for counts as unknown.
  u.resize(data->bytes.size(), 1);  // one flag per byte, as the decoder gives them
  if (delta > 0) {
    // out[i] = coded[i] + out[i - k]: unknown where either is.
    for (std::size_t k = delta; k < data->bytes.size(); ++k) {
      // Runs forward, because each output depends on one already undone: distance 1 turns 3 1 1
      // into 3 4 5.
      data->bytes[k] = static_cast<unsigned char>(data->bytes[k] + data->bytes[k - delta]);
      u[k] = u[k] | u[k - delta];
    }
  }
  // An empty unknown list stands for all bytes known, which decode tests with u.empty().
  if (std::none_of(u.begin(), u.end(), [](unsigned char f) { return f != 0; })) u.clear();
  // When this master would push the cache past its limit, the cache is emptied whole rather than
  // trimmed.
  if (cached_bytes_ + m.length > cache_limit_) {
    cache_.clear();
    cached_bytes_ = 0;
  }
  cached_bytes_ += m.length;
  Master result = std::move(data);
  cache_.emplace(id, result);
  return result;
}

}  // namespace qlb::multiformat
