#include "codec/rar29_huffman.h"

#include <algorithm>

namespace hz::codec {

void Rar29Huffman::build(std::span<const std::uint8_t> lengths) {
  unsigned count[16] = {};
  for (std::uint8_t l : lengths) count[l & 15]++;
  count[0] = 0;
  std::uint32_t end = 0;  // one past the last code so far, as a number of the current length
  limit_[0] = 0;
  first_[0] = 0;
  for (unsigned len = 1; len < 16; ++len) {
    end = 2 * (end + count[len]);
    limit_[len] = std::min<std::uint32_t>(end << (15 - len), 0xFFFF);  // end fits: at most 404 << 16
    first_[len] = first_[len - 1] + count[len - 1];
  }
  sorted_.assign(lengths.size(), 0);
  unsigned next[16];
  for (unsigned len = 1; len < 16; ++len) next[len] = first_[len];
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (unsigned len = lengths[s] & 15; len != 0) sorted_[next[len]++] = static_cast<std::uint16_t>(s);

  // A 10-bit prefix goes into the quick table when it alone decides the code.
  for (std::uint32_t p = 0; p < (1u << kQuickBits); ++p) {
    unsigned lo_len = 0, hi_len = 0;
    int symbol = lookup(p << (16 - kQuickBits), lo_len);
    lookup((p << (16 - kQuickBits)) | (0xFFFFu >> kQuickBits), hi_len);
    quick_[p] =
        lo_len == hi_len && lo_len <= kQuickBits ? static_cast<std::uint16_t>(lo_len << 12 | unsigned(symbol)) : kNone;
  }
}

int Rar29Huffman::lookup(std::uint32_t v, unsigned& len) const {
  std::uint32_t bits = v & 0xFFFE;
  len = 15;
  for (unsigned l = 1; l < 15; ++l) {
    if (bits < limit_[l]) {
      len = l;
      break;
    }
  }
  std::uint32_t n = first_[len] + ((bits - limit_[len - 1]) >> (16 - len));
  if (n >= sorted_.size()) n = 0;
  return sorted_.empty() ? 0 : sorted_[n];
}

}  // namespace hz::codec
