// libarchive converts entry names through the calling thread's locale: under the
// "C" locale a RAR or TAR name with Hangul in it has no form at all. Every call
// into libarchive runs under a UTF-8 locale set for this thread only, so the
// process locale is never touched.
#pragma once

#include <locale.h>

namespace qlb::multiformat {

class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale();
  ~Utf8ThreadLocale();
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

 private:
  locale_t previous_ = nullptr;
};

}  // namespace qlb::multiformat
