// The ISO 9660 reader as the engine drives it: walk the whole tree from the root,
// each folder before its contents, and read every file's data.
#include <cstring>
#include <vector>

#include "harness_support.hpp"
#include "quillbark/iso9660/iso9660.hpp"

namespace {

using namespace qlb::iso9660;

class MemorySource final : public ImageSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::byte> out) override {
    if (offset >= bytes_.size() || out.empty()) return 0;
    const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

void walk(const Image& image, const Folder& folder, qlb::fuzz::OutputBudget& budget) {
  auto reader = image.read_folder(folder);
  std::vector<std::byte> buffer(8192);
  for (;;) {
    auto next = reader.next();
    if (!next || !*next) return;
    const Record& record = **next;
    if (record.name == "." || record.name == "..") continue;
    if (record.is_dir) {
      if (record.folder) walk(image, *record.folder, budget);
      continue;
    }
    auto file = image.read_file(record);
    for (;;) {
      auto n = file.read(buffer);
      if (!n || *n == 0) break;
      if (!budget.take(*n)) return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = Image::open(std::make_unique<MemorySource>(std::vector<std::uint8_t>(data, data + size)));
  if (!image) return 0;
  qlb::fuzz::OutputBudget budget;
  walk(*image, image->root(), budget);
  return 0;
}
