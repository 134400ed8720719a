// The name rule that keeps extraction inside its destination, and the Unix mode of a record.
#include <gtest/gtest.h>

#include "quillbark/zip/zip.hpp"

namespace qlb::zip {
namespace {

EntryRecord named(std::string raw) {
  EntryRecord r;
  r.raw_name = std::move(raw);
  return r;
}

TEST(EnclosedName, AcceptsRelativeNamesAndRefusesEscapes) {
  struct Case {
    std::string raw;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a.txt", "a.txt"},
      {"dir/sub/c.txt", "dir/sub/c.txt"},
      {"dir\\sub\\c.txt", "dir/sub/c.txt"},
      {"dir/", "dir"},
      {"./a/./b.txt", "a/b.txt"},
      {"a/../b.txt", "b.txt"},
      {"a/b/../../c", "c"},
      {"\xED\x95\x9C.txt", "\xED\x95\x9C.txt"},          // valid UTF-8 stays as it is
      {"\x80\xE1.txt", "\xC3\x87\xC3\x9F.txt"},          // otherwise code page 437
      {"../evil.txt", std::nullopt},
      {"a/../../evil.txt", std::nullopt},
      {"..\\evil.txt", std::nullopt},
      {"/etc/x", std::nullopt},
      {"\\x.txt", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"//server/share/x", std::nullopt},
      {"C:\\x.txt", std::nullopt},
      {"c:x.txt", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a..b/..c", "a..b/..c"},
      // ':' inside a component would name an alternate data stream or a drive on Windows.
      {"1:x", std::nullopt},
      {"file.txt:stream", std::nullopt},
      {"x/D:evil", std::nullopt},
      {"a/b:c/d.txt", std::nullopt},
      {"dir/:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(named(c.raw).enclosed_name(), c.expected) << c.raw;
}

TEST(EntryRecordKind, FolderByLastByte) {
  EXPECT_TRUE(named("dir/").is_dir());
  EXPECT_TRUE(named("dir\\").is_dir());
  EXPECT_FALSE(named("dir").is_dir());
  EXPECT_FALSE(named("").is_dir());
}

TEST(UnixMode, BySystemAndAttributes) {
  struct Case {
    std::uint8_t system;
    std::uint32_t attributes;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {0, 0, std::nullopt},
      {3, 0, std::nullopt},
      {0, 0x20, 0100664},                 // MS-DOS archive bit: a plain file
      {0, 0x10, 040775},
      {0, 0x01, 0100444},                 // read-only
      {0, 0x11, 040555},
      {0, 0xA1ED0000, 0100664},           // MS-DOS ignores a Unix mode in the high half
      {3, 0x81A40000, 0100644},
      {3, 0xA1FF0000, 0120777},           // symbolic link
      {3, 0x8FFF0000, 0100777},           // setuid, setgid and sticky bits are dropped
      {3, 0x10, 0},                       // Unix without a mode in the high half
      {10, 0x10, std::nullopt},           // NTFS with DOS bits only
      {10, 0x81ED0020, 0100755},
      {19, 0x41ED0010, 040755},
  };
  for (const auto& c : cases) {
    EntryRecord r;
    r.made_by_system = c.system;
    r.external_attributes = c.attributes;
    EXPECT_EQ(r.unix_mode(), c.expected) << int(c.system) << " " << std::hex << c.attributes;
  }
}

}  // namespace
}  // namespace qlb::zip
