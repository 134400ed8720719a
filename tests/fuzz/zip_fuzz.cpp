// The ZIP reader as the engine drives it: open the central directory, read every
// entry's record and enclosed name, then decode every entry, without a password
// and, for encrypted ones, with one.
#include <cstring>
#include <vector>

#include "harness_support.hpp"
#include "quillbark/zip/zip.hpp"

namespace {

class MemoryInput final : public qlb::zip::Input {
 public:
  explicit MemoryInput(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::byte> out) override {
    if (offset >= bytes_.size() || out.empty()) return 0;
    const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

void drain(qlb::zip::EntryReader& reader, qlb::fuzz::OutputBudget& budget) {
  std::vector<std::byte> buffer(8192);
  for (;;) {
    auto n = reader.read(buffer);
    if (!n || *n == 0 || !budget.take(*n)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = qlb::zip::Archive::open(std::make_unique<MemoryInput>(std::vector<std::uint8_t>(data, data + size)));
  if (!archive) return 0;
  qlb::fuzz::OutputBudget budget;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto record = archive->entry(i);
    if (!record) continue;
    (void)record->enclosed_name();
    (void)record->unix_mode();
    if (auto reader = archive->open_entry(i, std::nullopt)) drain(**reader, budget);
    if (record->encrypted())
      if (auto reader = archive->open_entry(i, qlb::fuzz::kPassword)) drain(**reader, budget);
  }
  return 0;
}
