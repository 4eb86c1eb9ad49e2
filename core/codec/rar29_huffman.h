// A canonical Huffman code of RAR 2.9 (codes of 1 to 15 bits, shorter codes
// first, symbols of one length in increasing order), decoded from the
// entry's bit stream through a 10-bit lookup with a search for longer codes.
//
// Tables the format's own decoder accepts are accepted as it does: a bit
// pattern that is no code of an incomplete table still decodes, to the
// symbol the format's reference decoding gives (the first symbol in code
// order, or 0), taking up to 15 bits. Every decode takes at least one bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/rar29_input.h"

namespace hz::codec {

class Rar29Huffman {
 public:
  // Builds the code from one length per symbol (0: unused).
  void build(std::span<const std::uint8_t> lengths);

  int decode(Rar29Input& in) const {
    std::uint32_t v = in.peek16();
    std::uint16_t e = quick_[v >> (16 - kQuickBits)];
    if (e != kNone) {
      in.skip(e >> 12);
      return e & 0x0FFF;
    }
    unsigned len = 0;
    int symbol = lookup(v, len);
    in.skip(len);
    return symbol;
  }

 private:
  static constexpr unsigned kQuickBits = 10;
  static constexpr std::uint16_t kNone = 0xFFFF;

  int lookup(std::uint32_t v, unsigned& len) const;

  std::uint16_t quick_[1u << kQuickBits];
  std::uint32_t limit_[16] = {};       // left-aligned end of the codes up to each length
  std::uint32_t first_[16] = {};       // how many codes are shorter than each length
  std::vector<std::uint16_t> sorted_;  // symbols in code order, then zeros
};

}  // namespace hz::codec
