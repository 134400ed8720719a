#include "harness_support.hpp"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace qlb::fuzz {
namespace fs = std::filesystem;

const fs::path& scratch_folder() {
  static const fs::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path root = tmp && *tmp ? fs::path(tmp) : fs::path("/dev/shm");
    if (!fs::is_directory(root)) root = fs::temp_directory_path();
    fs::path p = root / ("qlb-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(p);
    // The folder goes with the process, also when the fuzzer ends it at a crash.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch_folder(), ec);
    });
    return p;
  }();
  return folder;
}

void empty_scratch_folder() {
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(scratch_folder(), ec)) fs::remove_all(item.path(), ec);
}

fs::path write_scratch_file(std::string_view name, std::span<const std::uint8_t> bytes) {
  fs::path p = scratch_folder() / fs::path(std::string(name));
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

}  // namespace qlb::fuzz
