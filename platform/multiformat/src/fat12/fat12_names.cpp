/*
 * Turns the raw name bytes of FAT directory entries into UTF-8. Short names are copied, stripped
 * of trailing spaces and optionally lower-cased, then the base and the extension are decoded
 * separately through the flavour's OEM set and joined with a dot. LongName::add collects the
 * long-name entries stored before a short entry, last part first. LongName::take then accepts them
 * only if the run is complete and carries the checksum of that short entry's 11 bytes, and decodes
 * them from UTF-16LE.
 */
#include "fat12_names.hpp"

#include "quillbark/common/charset.hpp"

namespace qlb::multiformat::fat12 {
namespace {

// 0x80..0xFF of the Atari ST set; the Hebrew letters run in alphabetical order
// with the final forms after them.
constexpr std::array<char32_t, 128> kAtariHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x00DF, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x00E3, 0x00F5, 0x00D8, 0x00F8,
    0x0153, 0x0152, 0x00C0, 0x00C3, 0x00D5, 0x00A8, 0x00B4, 0x2020, 0x00B6, 0x00A9, 0x00AE, 0x2122, 0x0133,
    0x0132, 0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7, 0x05D8, 0x05D9, 0x05DB, 0x05DC,
    0x05DE, 0x05E0, 0x05E1, 0x05E2, 0x05E4, 0x05E6, 0x05E7, 0x05E8, 0x05E9, 0x05EA, 0x05DF, 0x05DA, 0x05DD,
    0x05E3, 0x05E5, 0x00A7, 0x2227, 0x221E, 0x03B1, 0x03B2, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x222E, 0x03C6, 0x2208, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x00B3, 0x00AF,
};

// Atari ST bytes go through the local table; every other flavour is read as code page 437.
std::string oem_text(std::span<const unsigned char> bytes, Flavour flavour) {
  if (flavour == Flavour::AtariSt) return atari_st_to_utf8(bytes);
  return charset::cp437_to_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Only trailing spaces are dropped, so inner spaces stay; lower-casing touches ASCII A to Z only,
// leaving bytes above 0x7F for oem_text.
std::string trimmed(std::span<const unsigned char> bytes, bool lower) {
  std::string s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (lower)
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string atari_st_to_utf8(std::span<const unsigned char> bytes) {
  std::string out;
  // Bytes below 0x80 keep their value as the code point; a higher byte indexes kAtariHigh at b -
  // 0x80, so 0x81 takes entry 1.
  for (const unsigned char b : bytes) charset::append_utf8(out, b < 0x80 ? char32_t{b} : kAtariHigh[b - 0x80]);
  return out;
}

std::string short_name(std::span<const unsigned char, 11> raw, unsigned char case_marks, Flavour flavour) {
  std::array<unsigned char, 11> bytes;
  std::copy(raw.begin(), raw.end(), bytes.begin());
  // A leading 0xE5 would mark a deleted entry, so it is stored as 0x05 and restored here on the
  // copy, not on the caller's bytes.
  if (bytes[0] == 0x05) bytes[0] = 0xE5;
  const std::string base = trimmed(std::span(bytes).first(8), (case_marks & 0x08) != 0);
  const std::string ext = trimmed(std::span(bytes).subspan(8, 3), (case_marks & 0x10) != 0);
  std::string name = oem_text(std::span(reinterpret_cast<const unsigned char*>(base.data()), base.size()), flavour);
  // An all-space extension adds no dot, so "README     " becomes "README".
  if (!ext.empty()) name += "." + oem_text(std::span(reinterpret_cast<const unsigned char*>(ext.data()), ext.size()), flavour);
  return name;
}

unsigned char short_name_checksum(std::span<const unsigned char, 11> raw) {
  unsigned char sum = 0;
  // Rotates the sum right by one bit, then adds the byte modulo 256: from 0x03 with byte 0x41, the
  // rotation gives 0x81 and the sum becomes 0xC2.
  for (const unsigned char b : raw) sum = static_cast<unsigned char>(((sum & 1) << 7) + (sum >> 1) + b);
  return sum;
}

void LongName::add(std::span<const unsigned char, 32> entry) {
  const unsigned seq = entry[0] & 0x1F;
  // The part flagged 0x40 is stored first and carries the highest number, so it fixes how many
  // parts must follow and the checksum they all share.
  if (entry[0] & 0x40) {
    parts_ = 0;
    expected_ = seq;
    next_ = seq;
    checksum_ = entry[13];
  }
  // A zero number, a break in the descending order, a number above the 20 parts the buffer holds,
  // or a different checksum drops the run, and take then fails unless a new 0x40 part starts over.
  if (seq == 0 || seq != next_ || seq > 20 || entry[13] != checksum_) {
    clear();
    return;
  }
  static constexpr std::array<unsigned, 13> kAt = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Part n fills characters from (n - 1) * 13, so parts arriving last-first still land in reading
  // order; part 2 writes characters 13 to 25.
  for (unsigned i = 0; i < 13; ++i)
    chars_[(seq - 1) * 13 + i] = static_cast<char16_t>(entry[kAt[i]] | (entry[kAt[i] + 1] << 8));
  ++parts_;
  --next_;
}

std::optional<std::string> LongName::take(std::span<const unsigned char, 11> short_raw) {
  const bool whole = expected_ != 0 && parts_ == expected_ && next_ == 0;
  const unsigned count = expected_;
  // Clearing before the checks means a mismatched run is dropped and cannot attach to a later
  // short entry.
  clear();
  if (!whole || checksum_ != short_name_checksum(short_raw)) return std::nullopt;
  std::string utf16;
  // Stops at the NUL ending the name, or at the end of the last part when the name fills it
  // exactly.
  for (unsigned i = 0; i < count * 13 && chars_[i] != 0; ++i) {
    utf16.push_back(static_cast<char>(chars_[i] & 0xFF));
    utf16.push_back(static_cast<char>(chars_[i] >> 8));
  }
  if (utf16.empty()) return std::nullopt;
  return charset::utf16le_to_utf8(utf16);
}

}  // namespace qlb::multiformat::fat12
