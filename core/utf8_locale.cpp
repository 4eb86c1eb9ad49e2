/*
 * Makes the "C.UTF-8" locale once, on first call, with a plain "C" fallback for character classes.
 * A scoped object switches the calling thread to that locale for its lifetime.
 */
#include "utf8_locale.h"

namespace hz {

locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

locale_t utf8_ctype() {
  static locale_t loc = utf8_locale() ? utf8_locale() : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

ThreadUtf8Locale::ThreadUtf8Locale() {
  if (locale_t loc = utf8_locale()) previous_ = uselocale(loc);
}

ThreadUtf8Locale::~ThreadUtf8Locale() {
  if (previous_) uselocale(previous_);
}

}  // namespace hz
