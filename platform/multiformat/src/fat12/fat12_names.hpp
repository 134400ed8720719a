// Names in a FAT directory: 8.3 short names in the disk's OEM character set
// (code page 437 on a PC, the Atari ST's own set on an ST) with the lower-case
// marks later systems set, and VFAT long names gathered from the entries that
// come before their short entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fat12_layout.hpp"

namespace qlb::multiformat::fat12 {

// The 8 + 3 name bytes of an entry as text: padding dropped, the 0x05 stand-in
// for a leading 0xE5 restored, bits 3 and 4 of `case_marks` lower-casing the
// base and the extension.
std::string short_name(std::span<const unsigned char, 11> raw, unsigned char case_marks, Flavour flavour);

// The Atari ST character set (ASCII below 0x80) as UTF-8.
std::string atari_st_to_utf8(std::span<const unsigned char> bytes);

// The checksum a long name carries of its short entry's 11 name bytes.
unsigned char short_name_checksum(std::span<const unsigned char, 11> raw);

// Collects the parts of one long name, last part first, as they are stored.
class LongName {
 public:
  // Takes a long-name entry (attribute 0x0F).
  void add(std::span<const unsigned char, 32> entry);
  // The name for the short entry that follows, when every part was seen and the
  // checksum matches; the collected parts are dropped either way.
  std::optional<std::string> take(std::span<const unsigned char, 11> short_raw);
  void clear() { parts_ = 0; expected_ = 0; }

 private:
  std::array<char16_t, 20 * 13> chars_{};
  unsigned parts_ = 0;     // count of parts seen, in order
  unsigned expected_ = 0;  // from the part marked last
  unsigned next_ = 0;      // sequence number the next part must carry
  unsigned char checksum_ = 0;
};

}  // namespace qlb::multiformat::fat12
