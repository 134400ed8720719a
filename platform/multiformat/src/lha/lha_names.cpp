#include "lha_names.hpp"

#include <algorithm>

#include "../dos_text.hpp"
#include "quillbark/common/charset.hpp"

namespace qlb::multiformat::lha {
namespace {

bool is_japanese_system(char os) {
  switch (os) {
    case 0: case 'M': case 'w': case 'W': case 'H': case 'T': case 'K': case '3': case 'X': case 'U': case 'J':
      return true;
    default:
      return false;
  }
}

bool valid_shift_jis(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      if (i + 1 == s.size()) return false;
      auto t = static_cast<unsigned char>(s[++i]);
      if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
      continue;
    }
    return false;
  }
  return true;
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (char c : s) charset::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace

std::string decode_name(std::string_view raw, char os) {
  raw = raw.substr(0, raw.find('\0'));  // Amiga writers put a comment after a NUL
  // 0xFF is never part of a Shift_JIS or EUC-KR character, so it can be turned into '/' first.
  std::string bytes(raw);
  std::replace(bytes.begin(), bytes.end(), '\xFF', '/');
  std::string text;
  if (charset::is_valid_utf8(bytes)) {
    text = bytes;
  } else if (looks_like_euc_kr(bytes)) {
    text = charset::euc_kr_to_utf8(bytes);
  } else if (is_japanese_system(os) && valid_shift_jis(bytes)) {
    text = charset::shift_jis_to_utf8(bytes);
  } else if (os == 'A') {
    text = latin1_to_utf8(bytes);
  } else {
    text = charset::cp437_to_utf8(bytes);
  }
  // After decoding, so that a Shift_JIS second byte 0x5C stays part of its character.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace qlb::multiformat::lha
