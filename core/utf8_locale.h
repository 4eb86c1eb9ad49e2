// The "C.UTF-8" locale, made once for the whole program: the character
// classes of code points, and a UTF-8 character set for libraries that
// convert names through the calling thread's locale.
#pragma once

#include <locale.h>

namespace hz {

// "C.UTF-8", or none (a null locale_t) where the system lacks it.
locale_t utf8_locale();

// For the classes and cases of code points: "C.UTF-8", or plain "C" where
// the system lacks it.
locale_t utf8_ctype();

// While it lives, the calling thread uses "C.UTF-8" (where the system has
// it; otherwise nothing changes).
class ThreadUtf8Locale {
 public:
  ThreadUtf8Locale();
  ~ThreadUtf8Locale();
  ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
  ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace hz
