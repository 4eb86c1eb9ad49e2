// The word rule of the failure conversions: a text that a failure carries
// but the engine did not write itself (a system or library message, an entry
// or file name) still decides the failure's kind when it holds one of these
// words, in any letter case. The failures the engine makes itself carry
// their kind and are never read for words.
//
//   error_from_io:   "cancelled" → Cancelled, "password" → WrongPassword
//   error_from_zip:  "password" in an unsupported entry → NeedPassword
//   error_from_7z:   "cancelled", then "password", then a damage word
#pragma once

#include <array>
#include <string_view>

namespace hz {

inline constexpr std::string_view kCancelWord = "cancelled";
inline constexpr std::string_view kPasswordWord = "password";
inline constexpr std::array<std::string_view, 3> kDamageWords = {"checksum", "crc", "bad"};

// Does the text hold the word, in any letter case (the word in lower case)?
bool mentions_word(std::string_view text, std::string_view word);

}  // namespace hz
