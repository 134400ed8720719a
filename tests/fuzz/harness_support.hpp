// What every fuzz harness shares: a scratch folder for readers that open files by
// path, a cap on how much decoded output one input may produce, and the byte
// helpers that turn the fuzzer's input into a reader's parameters.
//
// Harnesses check nothing but the absence of crashes, hangs and sanitizer reports:
// every reader error is an ordinary outcome and is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qlb::fuzz {

// The password tried on every encrypted entry, after a pass without one.
inline constexpr std::string_view kPassword = "password";

// Decoded bytes one input may produce before the harness stops reading: bombs are
// bounded by the engine's limits, not by the harness, and this keeps each run short.
inline constexpr std::uint64_t kOutputCap = 64ull << 20;

// A folder of this process's own (under TMPDIR or /dev/shm), emptied on every call.
const std::filesystem::path& scratch_folder();
void empty_scratch_folder();

// Writes the bytes to `name` inside the scratch folder and gives the full path.
std::filesystem::path write_scratch_file(std::string_view name, std::span<const std::uint8_t> bytes);

// Counts decoded output against kOutputCap.
class OutputBudget {
 public:
  // False once the cap is passed; the caller stops reading.
  bool take(std::uint64_t n) {
    used_ += n;
    return used_ <= kOutputCap;
  }

 private:
  std::uint64_t used_ = 0;
};

// Takes parameters off the front of the input.
class InputCursor {
 public:
  explicit InputCursor(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t byte() {
    if (data_.empty()) return 0;
    const std::uint8_t b = data_[0];
    data_ = data_.subspan(1);
    return b;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  std::span<const std::uint8_t> rest() const { return data_; }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace qlb::fuzz
