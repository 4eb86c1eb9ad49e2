/*
 * Lower-cases the whole text with to_lower_unicode and looks for the word as a plain substring, so
 * the word must already be lower case.
 */
#include "failure_words.h"

#include <string>

#include "utf8.h"

namespace hz {

bool mentions_word(std::string_view text, std::string_view word) {
  return to_lower_unicode(text).find(word) != std::string::npos;
}

}  // namespace hz
