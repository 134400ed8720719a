#include "quillbark/codecs/lzw.hpp"

#include <memory>
#include <vector>

#include "packed_damage.hpp"
#include "pull_reader.hpp"

namespace qlb::codecs {
namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kMinBits = 9;
constexpr std::size_t kFlushAt = 1 << 16;

// Codes as they were written; in the grouped form a group is eight codes of one
// width, and what is left of it is passed over when the width changes.
class CodeReader {
 public:
  CodeReader(const ByteSource& in, bool grouped) : reader_(in), grouped_(grouped) {}

  // The next code of `bits` bits, or -1 when the packed bytes ran out.
  std::expected<int, std::string> next(unsigned bits) {
    if (grouped_ && bits != group_bits_) {
      if (auto skipped = end_group(); !skipped) return std::unexpected(skipped.error());
      group_bits_ = bits;
    }
    auto code = reader_.bits_lsb(bits);
    if (!code) return std::unexpected(code.error());
    if (reader_.overrun()) return -1;
    in_group_ = (in_group_ + 1) % 8;
    return static_cast<int>(*code);
  }

  // A clear starts a new group even when the width stays the same.
  std::expected<void, std::string> end_group() {
    if (!grouped_) return {};
    for (; in_group_ != 0 && in_group_ < 8; ++in_group_) {
      auto dropped = reader_.bits_lsb(group_bits_);
      if (!dropped) return std::unexpected(dropped.error());
    }
    in_group_ = 0;
    return {};
  }

 private:
  detail::PullReader reader_;
  bool grouped_;
  unsigned group_bits_ = kMinBits;
  unsigned in_group_ = 0;
};

}  // namespace

std::expected<void, std::string> lzw_decode(const ByteSource& in, const ByteSink& out, const LzwOptions& options,
                                            const std::string& entry) {
  auto damaged = [&](const char* why) { return detail::packed_damage(entry, why); };
  if (options.max_bits < kMinBits || options.max_bits > 16) return damaged("an unusable code width");
  const std::size_t table_size = std::size_t{1} << options.max_bits;
  const unsigned first_free = options.end_code ? kEnd + 1 : options.clear_code ? kClear + 1 : kClear;
  std::vector<std::uint16_t> prefix(table_size);
  std::vector<unsigned char> suffix(table_size);
  std::vector<char> stack(table_size);
  std::vector<char> pending;
  pending.reserve(kFlushAt + table_size);
  auto reader = std::make_unique<CodeReader>(in, options.grouped_codes);
  auto flush = [&]() -> std::expected<void, std::string> {
    if (pending.empty()) return {};
    auto wrote = out(std::span<const char>(pending));
    pending.clear();
    return wrote;
  };

  unsigned bits = kMinBits, free_code = first_free;
  int old_code = -1;
  unsigned char fin_char = 0;
  for (;;) {
    auto code_read = reader->next(bits);
    if (!code_read) return std::unexpected(code_read.error());
    if (*code_read < 0) {
      if (options.end_code) return damaged("it ends before its end code");
      break;  // the packed bytes end the data
    }
    auto code = static_cast<unsigned>(*code_read);
    if (options.end_code && code == kEnd) break;
    if (code == kClear && options.clear_code) {
      if (auto ended = reader->end_group(); !ended) return std::unexpected(ended.error());
      bits = kMinBits;
      free_code = first_free;
      old_code = -1;
      continue;
    }
    if (old_code < 0) {  // first code after a clear: a plain byte
      if (code > 255) return damaged("a table code before any byte");
      old_code = static_cast<int>(code);
      fin_char = static_cast<unsigned char>(code);
      pending.push_back(static_cast<char>(fin_char));
      continue;
    }
    unsigned in_code = code;
    std::size_t depth = 0;
    if (code >= free_code) {
      if (code > free_code) return damaged("a code not yet in the table");
      stack[depth++] = static_cast<char>(fin_char);  // the code being defined right now
      code = static_cast<unsigned>(old_code);
    }
    while (code > 255) {
      if (depth >= stack.size()) return damaged("a looping code");
      stack[depth++] = static_cast<char>(suffix[code]);
      code = prefix[code];
    }
    fin_char = static_cast<unsigned char>(code);
    pending.push_back(static_cast<char>(fin_char));
    while (depth > 0) pending.push_back(stack[--depth]);
    if (free_code < table_size) {
      prefix[free_code] = static_cast<std::uint16_t>(old_code);
      suffix[free_code] = fin_char;
      ++free_code;
      if (free_code >= (1u << bits) && bits < options.max_bits) ++bits;
    }
    old_code = static_cast<int>(in_code);
    if (pending.size() >= kFlushAt) {
      if (auto wrote = flush(); !wrote) return wrote;
    }
  }
  return flush();
}

}  // namespace qlb::codecs
