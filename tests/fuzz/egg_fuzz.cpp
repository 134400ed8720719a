// The EGG reader as the engine drives it, volume search included: the input is cut
// at its last "EGGA" signature after the start into two files, so that a split
// field finds a second volume; then every entry is resolved under a scratch
// folder and extracted, without a password and, for encrypted entries, with one.
#include <algorithm>
#include <cstring>

#include "harness_support.hpp"
#include "quillbark/egg/egg.hpp"

namespace {

std::size_t second_volume_start(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[4] = {'E', 'G', 'G', 'A'};
  for (std::size_t i = bytes.size() >= 4 ? bytes.size() - 4 : 0; i > 0; --i)
    if (std::memcmp(bytes.data() + i, kSignature, 4) == 0) return i;
  return bytes.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qlb::fuzz::empty_scratch_folder();
  const std::span<const std::uint8_t> bytes(data, size);
  const std::size_t cut = second_volume_start(bytes);
  const auto path = qlb::fuzz::write_scratch_file("in.egg", bytes.first(cut));
  if (cut < size) qlb::fuzz::write_scratch_file("in.vol2", bytes.subspan(cut));

  auto archive = qlb::egg::open_egg_volumes(path);
  if (!archive) return 0;
  const auto out = qlb::fuzz::scratch_folder() / "out";
  std::uint64_t claimed = 0;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    const auto& entry = archive->entries()[i];
    if (entry.is_dir()) continue;
    claimed += entry.length;
    if (claimed > qlb::fuzz::kOutputCap) break;
    auto target = archive->resolve_output_path(out, i);
    if (!target) continue;
    (void)archive->extract(i, *target, std::nullopt);
    if (entry.encryption) (void)archive->extract(i, *target, std::string(qlb::fuzz::kPassword));
  }
  return 0;
}
