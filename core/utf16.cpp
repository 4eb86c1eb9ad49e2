/*
 * Converts between UTF-16 and UTF-8 in both directions, with UTF-16 given either as 16-bit units
 * or as little-endian byte pairs. Both decoding entry points share one template that reads each
 * unit through an index callback, and all encoding goes through append_utf8. The encoding
 * direction reads its input with decode_utf8.
 */
#include "utf16.h"

#include "utf8.h"

namespace hz {

namespace {

bool is_high_surrogate(std::uint32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool is_low_surrogate(std::uint32_t u) { return u >= 0xDC00 && u < 0xE000; }

// `count` units, unit i from `unit(i)`.
template <class Unit>
std::string units_to_utf8(std::size_t count, Unit unit) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t u = unit(i);
    // A high surrogate followed by a low one combines into one code point, and the low unit is
    // then skipped. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (is_high_surrogate(u) && i + 1 < count && is_low_surrogate(unit(i + 1))) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
      continue;
    }
    append_utf8(out, is_high_surrogate(u) || is_low_surrogate(u) ? 0xFFFD : u);
  }
  return out;
}

void append_unit(std::vector<std::uint8_t>& out, std::uint32_t unit) {
  out.push_back(std::uint8_t(unit));
  out.push_back(std::uint8_t(unit >> 8));
}

}  // namespace

std::string utf16_to_utf8(std::span<const std::uint16_t> units) {
  return units_to_utf8(units.size(), [&](std::size_t i) -> std::uint32_t { return units[i]; });
}

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
  return units_to_utf8(bytes.size() / 2,
                       [&](std::size_t i) { return bytes[2 * i] | std::uint32_t(bytes[2 * i + 1]) << 8; });
}

std::vector<std::uint8_t> utf8_to_utf16le(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 2);
  while (!text.empty()) {
    Utf8Step step = decode_utf8(text);
    std::uint32_t cp = step.valid ? step.code_point : 0xFFFD;
    text.remove_prefix(step.valid ? step.length : 1);
    // Code points from U+10000 up split into a surrogate pair. For example, 0x1F600 - 0x10000 =
    // 0xF600 gives D800 + 0x3D and DC00 + 0x200. Strict decoding never yields a surrogate, so
    // smaller values go out as a single unit.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_unit(out, 0xD800 + (cp >> 10));
      append_unit(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_unit(out, cp);
    }
  }
  return out;
}

}  // namespace hz
