// Damaged archives end with a text, never with a crash or a file left behind:
// every truncation of small samples, and one flipped bit at every position.
#include <gtest/gtest.h>

#include "quillbark/egg/egg.hpp"
#include "test_support.hpp"

namespace qlb::egg {
namespace {

using test_support::TempDir;

// Opens and extracts every file entry; returns false when a step failed. A
// failure must come with a text and must not leave the entry's file behind.
bool open_and_extract_all(std::string bytes, const std::filesystem::path& out) {
  std::filesystem::remove_all(out);
  auto archive = read_archive(std::make_unique<test::MemoryStream>(std::move(bytes)));
  if (!archive) {
    EXPECT_FALSE(archive.error().empty());
    return false;
  }
  bool all_ok = true;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    if (archive->entries()[i].is_dir()) continue;
    auto target = archive->resolve_output_path(out, i);
    if (!target) continue;
    auto r = archive->extract(i, *target, std::string("password12345!"));
    if (!r) {
      EXPECT_FALSE(r.error().empty());
      EXPECT_FALSE(std::filesystem::exists(*target)) << r.error();
      all_ok = false;
    }
  }
  return all_ok;
}

const char* kSamples[] = {
    "egg/eggdotnet_test128.egg",          "egg/eggdotnet_testzipenc.egg", "egg/eggdotnet_test_lea256_store.egg",
    "egg/eggdotnet_extattr.egg",          "egg/eggdotnet_globalcomment.egg", "egg/eggdotnet_lzma_simple.egg",
    "egg/eggdotnet_lorem_short_readonlyhidden.egg",
};

TEST(EggDamage, EveryTruncationFailsAtOpening) {
  for (const char* sample : kSamples) {
    SCOPED_TRACE(sample);
    QLB_FIXTURE(path, sample);
    const std::string bytes = test_support::read_file(path);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      auto r = read_archive(std::make_unique<test::MemoryStream>(bytes.substr(0, n)));
      ASSERT_FALSE(r.has_value()) << "length " << n;
      EXPECT_TRUE(r.error() == "corrupted file" || r.error() == "not an EGG file") << r.error();
    }
  }
}

TEST(EggDamage, FlippedBitsGiveTextsOnly) {
  for (const char* sample : kSamples) {
    SCOPED_TRACE(sample);
    QLB_FIXTURE(path, sample);
    const std::string bytes = test_support::read_file(path);
    TempDir dir;
    // Large samples are probed at a stride, small ones at every byte.
    const std::size_t stride = bytes.size() > 1000 ? 7 : 1;
    for (std::size_t at = 0; at < bytes.size(); at += stride) {
      std::string copy = bytes;
      copy[at] = static_cast<char>(copy[at] ^ (1 << (at % 8)));
      open_and_extract_all(std::move(copy), dir.path() / "out");
    }
  }
}

}  // namespace
}  // namespace qlb::egg
