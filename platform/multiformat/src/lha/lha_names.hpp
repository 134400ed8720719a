// Entry names of LHA archives, which record no character set. The rule: a name
// that is valid UTF-8 is taken as it is (ASCII included, and what later Unix and
// Java writers store). Otherwise the writer's system decides. LHA and LHarc came
// from Japan, and the archives of MS-DOS, Windows, Human68K, FM Towns, OS-9/68K,
// Unix and Java writers without a UTF-8 name are overwhelmingly Shift_JIS, so
// those are read as Shift_JIS (code page 932) when the bytes are valid Shift_JIS.
// A name whose every non-ASCII byte pairs up in the KS X 1001 range (A1-FE, A1-FE)
// and that uses none of Shift_JIS's own lead bytes (81-A0) is read as EUC-KR
// first, since it reads as nothing but half-width katakana in Shift_JIS, which
// names hardly ever are. The writers of other systems (Amiga, Atari ST, OS/2,
// Macintosh, CP/M) wrote their own Latin code pages: such names are EUC-KR when
// they pair up as above, else ISO 8859-1 on the Amiga and code page 437
// elsewhere. Folder separators ('\', '/' and LHA's 0xFF) all become '/'.
#pragma once

#include <string>
#include <string_view>

namespace qlb::multiformat::lha {

// `os` is the header's system id byte (0 when a level-0 header has none).
std::string decode_name(std::string_view raw, char os);

}  // namespace qlb::multiformat::lha
