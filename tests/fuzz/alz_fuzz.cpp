// The ALZ reader as the engine drives it: open by path (the reader finds its own
// volumes beside the file), then extract every file entry into a scratch folder,
// without a password and, for encrypted entries, with one.
#include "harness_support.hpp"
#include "quillbark/alz/alz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qlb::fuzz::empty_scratch_folder();
  const auto path = qlb::fuzz::write_scratch_file("in.alz", {data, size});
  auto archive = qlb::alz::Archive::open(path);
  if (!archive) return 0;
  const auto out = qlb::fuzz::scratch_folder() / "out";
  std::uint64_t claimed = 0;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    const auto& entry = archive->entries()[i];
    if (entry.is_dir()) continue;
    // Sizes are what the entry claims; the cap keeps one input from filling the scratch disk.
    claimed += entry.size;
    if (claimed > qlb::fuzz::kOutputCap) break;
    (void)archive->extract(i, out, std::nullopt);
    if (entry.encrypted()) (void)archive->extract(i, out, std::string(qlb::fuzz::kPassword));
  }
  return 0;
}
