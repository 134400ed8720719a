// JAR is recognised by its signature block and answered with why it is not read.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

// Builds a 64-byte block with the signature bytes at offset 14 and zeros elsewhere.
std::string signature_block() {
  std::string block(64, '\0');
  const char signature[] = {0x1A, 'J', 'a', 'r', 0x1B, 0x00};
  // The explicit count copies all six bytes, NUL included; a C-string overload would stop at the
  // first 0x00.
  block.replace(14, sizeof signature, signature, sizeof signature);
  return block;
}

TEST(JarReader, SignatureGivesTheUnpublishedLayoutText) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // With 70000 bytes ahead the signature is still found, but with 140000 it is not, so the search
  // range ends somewhere between the two.
  const Case cases[] = {
      {"signature at the start", signature_block() + std::string(500, 'x'),
       "JAR archives are not supported: the layout of the format has never been published"},
      {"behind a stub", std::string(70000, 'M') + signature_block(),
       "JAR archives are not supported: the layout of the format has never been published"},
      {"past the searched range", std::string(140000, 'M') + signature_block(), "The file is not a JAR archive"},
      {"an ARJ file", std::string("\x60\xEA\x00\x00", 4), "The file is not a JAR archive"},
      {"empty", "", "The file is not a JAR archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "x.j", c.bytes);
    auto opened = open_multi_format((dir / "x.j").string(), {});
    ASSERT_FALSE(opened);
    // The error text is compared in full, not as a substring.
    EXPECT_EQ(opened.error(), c.error);
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
