#include "codec/rar29_huffman.h"

#include <algorithm>

namespace hz::codec {

void Rar29Huffman::build(std::span<const std::uint8_t> lengths) {
  unsigned count[16] = {};
  for (std::uint8_t l : lengths) count[l & 15]++;
  count[0] = 0;
  std::uint32_t end = 0;  // the first code of the next length
  limit_[0] = 0;
  first_[0] = 0;
  bool over_full = false;
  std::uint32_t start_code[16] = {};
  for (unsigned len = 1; len < 16; ++len) {
    start_code[len] = end;
    over_full = over_full || end + count[len] > (1u << len);
    end = 2 * (end + count[len]);
    limit_[len] = std::min<std::uint32_t>(end << (15 - len), 0xFFFF);  // end fits: at most 404 << 16
    first_[len] = first_[len - 1] + count[len - 1];
  }
  sorted_.assign(lengths.size(), 0);
  unsigned next[16];
  for (unsigned len = 1; len < 16; ++len) next[len] = first_[len];
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (unsigned len = lengths[s] & 15; len != 0) sorted_[next[len]++] = static_cast<std::uint16_t>(s);

  // The quick table holds the codes of up to 10 bits; other prefixes (longer
  // codes, and patterns that are no code) take the search. A table that
  // over-fills the code space is left to the search alone.
  std::fill(std::begin(quick_), std::end(quick_), kNone);
  if (over_full) return;
  for (unsigned len = 1; len <= kQuickBits; ++len) {
    std::uint32_t code = start_code[len];
    for (std::uint32_t i = first_[len]; i < first_[len] + count[len]; ++i, ++code) {
      std::uint32_t lo = code << (kQuickBits - len), n = 1u << (kQuickBits - len);
      std::fill(quick_ + lo, quick_ + lo + n, static_cast<std::uint16_t>(len << 12 | sorted_[i]));
    }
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
