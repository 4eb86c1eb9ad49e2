#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "utf16.h"

namespace hz {
namespace {

// What each rule makes of one sequence at the start of the text.
TEST(Utf8Decode, RulesTable) {
  struct Case {
    std::string bytes;
    Utf8Rule rule;
    bool valid;
    char32_t code_point;
    std::size_t length;
  };
  const Utf8Rule S = Utf8Rule::Strict, L = Utf8Rule::Shape;
  const Case cases[] = {
      {"Ab", S, true, U'A', 1},
      {"\xC3\xA4!", S, true, 0xE4, 2},
      {"\xC3\xA4", L, true, 0xE4, 2},
      {"\xF0\x9F\x98\x80", S, true, 0x1F600, 4},
      {"\xF0\x9F\x98\x80", L, true, 0x1F600, 4},
      // Over-long forms: only their shape is right.
      {"\xC0\xAF", S, false, 0, 1},
      {"\xC0\xAF", L, true, 0x2F, 2},
      {"\xE0\x80\xAF", S, false, 0, 1},
      {"\xE0\x80\xAF", L, true, 0x2F, 3},
      // A surrogate, and values past U+10FFFF.
      {"\xED\xA0\x80", S, false, 0, 1},
      {"\xED\xA0\x80", L, true, 0xD800, 3},
      {"\xF4\x90\x80\x80", S, false, 0, 1},
      {"\xF4\x90\x80\x80", L, true, 0x110000, 4},
      {"\xF7\xBF\xBF\xBF", L, true, 0x1FFFFF, 4},
      // Neither rule: a lone continuation byte, lead bytes past F7, cut or
      // broken sequences (which span the start that is there).
      {"\x80", S, false, 0, 1},
      {"\x80", L, false, 0, 1},
      {"\xF8\x88\x80\x80\x80", S, false, 0, 1},
      {"\xF8\x88\x80\x80\x80", L, false, 0, 1},
      {"\xFFz", L, false, 0, 1},
      {"\xE2\x82x", S, false, 0, 2},
      {"\xE2\x82x", L, false, 0, 2},
      {"\xE2\x82", S, false, 0, 2},
      {"\xF0\x9F\x98", L, false, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + (c.rule == S ? " strict" : " shape"));
    Utf8Step step = decode_utf8(c.bytes, c.rule);
    EXPECT_EQ(step.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(step.code_point, c.code_point);
    }
    EXPECT_EQ(step.length, c.length);
    EXPECT_EQ(is_valid_utf8(c.bytes.substr(0, c.length), c.rule), c.valid);
  }
}

// How each user of the decoder treats text that is not well formed: lossy
// text gives one U+FFFD per broken sequence, UTF-16 one per byte, and
// lower-casing keeps the bytes.
TEST(Utf8Decode, IllFormedTextTable) {
  struct Case {
    std::string bytes;
    std::string lossy;
    std::u16string utf16;
    std::string lower;
  };
  const Case cases[] = {
      {"\xC3\x84Z", "\xC3\x84Z", u"\u00C4Z", "\xC3\xA4z"},
      {"\xE2\x82X", "\xEF\xBF\xBDX", u"\uFFFD\uFFFDX", "\xE2\x82x"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", u"\uFFFD\uFFFD", "/"},
      {"\xF8\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", u"\uFFFD\uFFFD\uFFFD", "\xF8\x80\x80"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
    std::vector<std::uint8_t> le = utf8_to_utf16le(c.bytes);
    std::u16string units;
    for (std::size_t i = 0; i + 1 < le.size(); i += 2) units += char16_t(le[i] | le[i + 1] << 8);
    EXPECT_EQ(units, c.utf16);
    EXPECT_EQ(to_lower_unicode(c.bytes), c.lower);
  }
}

// Unpaired surrogates become U+FFFD; a pair is one code point.
TEST(Utf16Text, ToUtf8) {
  const std::uint16_t units[] = {u'a', 0xD83D, 0xDE00, 0xDC00, u'z', 0xD800};
  EXPECT_EQ(utf16_to_utf8(units), "a\xF0\x9F\x98\x80\xEF\xBF\xBDz\xEF\xBF\xBD");
  const std::uint8_t le[] = {'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 'z'};  // the odd last byte is left out
  EXPECT_EQ(utf16le_to_utf8(le), "a\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace hz
