#include "quillbark/common/charset.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#if !defined(_WIN32)
#include <iconv.h>
#endif

namespace qlb::charset {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`.
// Invalid input yields U+FFFD and consumes the maximal invalid subpart.
char32_t next_utf8(std::string_view s, std::size_t& i, bool& ok) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  ok = true;
  if (c < 0x80) { ++i; return c; }
  int need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 2; cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3; cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else { ++i; ok = false; return kReplacement; }
  ++i;
  for (int k = 0; k < need; ++k) {
    if (i >= s.size()) { ok = false; return kReplacement; }
    unsigned char t = b(i);
    if (t < lo || t > hi) { ok = false; return kReplacement; }
    lo = 0x80; hi = 0xBF;
    cp = (cp << 6) | (t & 0x3F);
    ++i;
  }
  return cp;
}

// A two-byte code page decoded through a table built once from the system converter.
struct DoubleByteTable {
  std::vector<char32_t> cells;  // 256 * 256, 0 = unmapped
  explicit DoubleByteTable(const char* iconv_name) : cells(65536, 0) {
#if !defined(_WIN32)
    iconv_t cd = iconv_open("UTF-32LE", iconv_name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char32_t out[2] = {0, 0};
        char* ip = in;
        char* op = reinterpret_cast<char*>(out);
        size_t il = 2, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0 && ol == sizeof out - 4)
          cells[lead * 256 + trail] = out[0];
      }
    }
    iconv_close(cd);
#else
    (void)iconv_name;
#endif
  }
  char32_t at(unsigned lead, unsigned trail) const { return cells[lead * 256 + trail]; }
};

const DoubleByteTable& cp949() {
  static const DoubleByteTable table("CP949");
  return table;
}
const DoubleByteTable& cp932() {
  static const DoubleByteTable table("CP932");
  return table;
}

std::string utf16_to_utf8(std::string_view bytes, bool little) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  auto unit = [&](std::size_t k) -> char32_t {
    auto a = static_cast<unsigned char>(bytes[k]), b = static_cast<unsigned char>(bytes[k + 1]);
    return little ? (a | (b << 8)) : ((a << 8) | b);
  };
  while (i + 1 < bytes.size()) {
    char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char32_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          continue;
        }
      }
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  bool ok = true;
  while (i < bytes.size()) {
    // Names are mostly ASCII: eight bytes without a high bit are skipped at once.
    if (bytes.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    next_utf8(bytes, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  bool ok = true;
  while (i < bytes.size()) {
    std::size_t start = i;
    char32_t cp = next_utf8(bytes, i, ok);
    if (ok) out.append(bytes.substr(start, i - start));
    else append_utf8(out, cp);
  }
  return out;
}

std::string utf16le_to_utf8(std::string_view bytes) { return utf16_to_utf8(bytes, true); }
std::string utf16be_to_utf8(std::string_view bytes) { return utf16_to_utf8(bytes, false); }

std::string euc_kr_to_utf8(std::string_view bytes) {
  const auto& table = cp949();
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) { out += static_cast<char>(c); ++i; continue; }
    if (c == 0x80 || c == 0xFF) { append_utf8(out, kReplacement); ++i; continue; }
    // Lead byte: the pair decodes, or the lead is an error and an ASCII trail is kept.
    if (i + 1 >= bytes.size()) { append_utf8(out, kReplacement); ++i; continue; }
    auto t = static_cast<unsigned char>(bytes[i + 1]);
    char32_t cp = (t >= 0x41 && t <= 0xFE) ? table.at(c, t) : 0;
    if (cp != 0) { append_utf8(out, cp); i += 2; continue; }
    append_utf8(out, kReplacement);
    i += (t < 0x80) ? 1 : 2;
  }
  return out;
}

std::string shift_jis_to_utf8(std::string_view bytes) {
  const auto& table = cp932();
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c <= 0x80) { append_utf8(out, c); ++i; continue; }
    if (c >= 0xA1 && c <= 0xDF) { append_utf8(out, 0xFF61 + (c - 0xA1)); ++i; continue; }
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    if (!lead || i + 1 >= bytes.size()) { append_utf8(out, kReplacement); ++i; continue; }
    auto t = static_cast<unsigned char>(bytes[i + 1]);
    bool trail = (t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC);
    char32_t cp = trail ? table.at(c, t) : 0;
    if (cp != 0) { append_utf8(out, cp); i += 2; continue; }
    append_utf8(out, kReplacement);
    i += (t < 0x80) ? 1 : 2;
  }
  return out;
}

std::string cp437_to_utf8(std::string_view bytes) {
  static constexpr std::array<char16_t, 128> high = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
      0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
      0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
      0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
      0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
      0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
      0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
      0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
      0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    append_utf8(out, c < 0x80 ? char32_t{c} : char32_t{high[c - 0x80]});
  }
  return out;
}

}  // namespace qlb::charset
