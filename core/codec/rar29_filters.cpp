/*
 * Carries out RAR 2.9's standard filter programs directly instead of interpreting them.
 * identify_rar29_filter checks a program's leading XOR byte, then matches its length and CRC-32
 * against a fixed list. run_rar29_filter checks that filter's registers and transforms the block
 * held in the VM memory. The x86 and Itanium filters rewrite the block in place and report output
 * at offset 0. Delta, RGB and audio read the first `size` bytes and write their result right after
 * them, so they report output at offset `size`.
 */
#include "codec/rar29_filters.h"

#include <cstdlib>
#include <cstring>

#include "codec/crc32.h"

namespace hz::codec {

namespace {

// A program is recognised only when both its byte length and its CRC-32 match one entry.
struct KnownProgram {
  std::size_t size;
  std::uint32_t crc;
  Rar29Filter filter;
};

constexpr KnownProgram kKnown[] = {
    {53, 0xAD576887, Rar29Filter::E8},    {57, 0x3CD7E57E, Rar29Filter::E8E9}, {120, 0x3769893F, Rar29Filter::Itanium},
    {29, 0x0E06077D, Rar29Filter::Delta}, {149, 0x1C2C5DC8, Rar29Filter::Rgb}, {216, 0xBC85E701, Rar29Filter::Audio},
};

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// x86 CALL (E8) and optionally JMP (E9) targets, stored as absolute
// addresses, back to relative ones.
void x86(std::uint8_t* data, std::uint32_t size, std::uint32_t file_pos, bool e9) {
  constexpr std::uint32_t kAddressSpace = 0x1000000;
  // The loop runs only while more than 4 bytes follow the opcode, so every get32 stays inside the
  // block. After a match the operand's 4 bytes are skipped, so they are never taken as opcodes.
  for (std::uint32_t i = 0; i + 4 < size;) {
    std::uint8_t op = data[i++];
    if (op != 0xE8 && !(e9 && op == 0xE9)) continue;
    // The operand's position in the file, since r[6] is the block's file position.
    std::uint32_t at = i + file_pos;
    std::uint32_t addr = get32(data + i);
    // A negative value is rewritten, to addr + kAddressSpace, only when adding the position makes
    // it non-negative. A non-negative value below kAddressSpace becomes addr - at; for example
    // addr 0x2000 at position 0x1000 gives 0x1000. Any other value stays as it is.
    if (addr & 0x80000000u) {
      if (((addr + at) & 0x80000000u) == 0) put32(data + i, addr + kAddressSpace);
    } else if ((addr - kAddressSpace) & 0x80000000u) {
      put32(data + i, addr - at);
    }
    i += 4;
  }
}

// Bits are counted from the least significant bit of little-endian bytes, and four bytes are read
// from pos/8, so n + (pos & 7) must not exceed 32.
std::uint32_t bundle_bits(const std::uint8_t* p, unsigned pos, unsigned n) {
  std::uint32_t v = get32(p + pos / 8) >> (pos & 7);
  return v & (0xFFFFFFFFu >> (32 - n));
}
void set_bundle_bits(std::uint8_t* p, std::uint32_t v, unsigned pos, unsigned n) {
  // Shifting `keep` down by a byte and refilling its top with ones leaves the bytes beyond the
  // field untouched.
  std::uint32_t keep = ~((0xFFFFFFFFu >> (32 - n)) << (pos & 7));
  v <<= pos & 7;
  p += pos / 8;
  for (int i = 0; i < 4; ++i) {
    p[i] = std::uint8_t((p[i] & keep) | v);
    keep = keep >> 8 | 0xFF000000u;
    v >>= 8;
  }
}

// IA-64 bundles: branch targets in the instruction slots that the template
// marks, back from absolute to relative (in 16-byte units).
void itanium(std::uint8_t* data, std::uint32_t size, std::uint32_t file_pos) {
  static constexpr std::uint8_t kSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  // Targets are counted in 16-byte bundles, so subtracting the bundle's own file index makes them
  // relative.
  std::uint32_t bundle = file_pos >> 4;
  // More than 21 bytes remain past each bundle's start, which covers the four-byte reads that
  // bundle_bits makes near the bundle's end.
  for (std::uint32_t i = 0; i < size - 21; i += 16, data += 16, ++bundle) {
    int tmpl = (data[0] & 0x1F) - 0x10;
    if (tmpl < 0) continue;
    unsigned slots = kSlots[tmpl];
    for (unsigned s = 0; s < 3; ++s) {
      if (!(slots & (1u << s))) continue;
      // Each slot is 41 bits wide and starts after the 5-bit template. The 4-bit field at slot
      // offset 37 is compared, and the 20-bit field at offset 13 holds the target.
      unsigned start = s * 41 + 5;
      if (bundle_bits(data, start + 37, 4) != 5) continue;
      std::uint32_t target = bundle_bits(data, start + 13, 20);
      set_bundle_bits(data, (target - bundle) & 0xFFFFF, start + 13, 20);
    }
  }
}

// Bytes grouped by channel, each channel stored as differences: interleave
// and sum them back.
void delta(std::uint8_t* vm, std::uint32_t size, std::uint32_t channels) {
  const std::uint8_t* src = vm;
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::uint8_t prev = 0;
    // Channel c fills bytes size+c, size+c+channels, and so on, each one being the channel's
    // previous output minus the next input byte. For example, with 2 channels and size 4, inputs 0
    // and 1 land at 4 and 6.
    for (std::uint32_t d = size + c; d < 2 * size; d += channels) vm[d] = prev = std::uint8_t(prev - *src++);
  }
}

// 24-bit pixels: each byte predicted from its left, upper and upper-left
// neighbours (Paeth), then green added back to red and blue.
void rgb(std::uint8_t* vm, std::uint32_t size, std::uint32_t width, std::uint32_t pos_r) {
  const std::uint8_t* src = vm;
  std::uint8_t* dst = vm + size;
  for (std::uint32_t c = 0; c < 3; ++c) {
    std::uint32_t prev = 0;
    for (std::uint32_t i = c; i < size; i += 3) {
      std::uint32_t predicted = prev;
      // Until a row (width bytes back) and one more pixel precede i, the prediction is just the
      // channel's previous byte.
      if (i >= width + 3) {
        std::uint32_t up = dst[i - width], up_left = dst[i - width - 3];
        std::uint32_t guess = prev + up - up_left;
        int pa = std::abs(int(guess - prev)), pb = std::abs(int(guess - up)), pc = std::abs(int(guess - up_left));
        // Takes whichever of left, up and up-left lies nearest to left+up-up_left, preferring left
        // and then up on ties.
        predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? up : up_left;
      }
      dst[i] = std::uint8_t(predicted - *src++);
      prev = dst[i];
    }
  }
  // pos_r (0 to 2, checked by the caller) selects the byte of each triple that gets the following
  // byte added, as does the byte two after it.
  for (std::uint32_t i = pos_r; i + 2 < size; i += 3) {
    std::uint8_t g = dst[i + 1];
    dst[i] = std::uint8_t(dst[i] + g);
    dst[i + 2] = std::uint8_t(dst[i + 2] + g);
  }
}

// Sound samples per channel through an adaptive linear predictor whose three
// weights follow whichever of them would have erred least.
void audio(std::uint8_t* vm, std::uint32_t size, std::uint32_t channels) {
  const std::uint8_t* src = vm;
  std::uint8_t* dst = vm + size;
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::uint32_t prev = 0, prev_delta = 0, dif[7] = {};
    int d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    std::uint32_t n = 0;
    for (std::uint32_t i = c; i < size; i += channels, ++n) {
      d3 = d2;
      d2 = int(prev_delta) - d1;
      d1 = int(prev_delta);
      // The prediction is worked in eighths, 8*prev plus the weighted earlier deltas, then scaled
      // back and cut to a byte.
      std::uint32_t predicted = 8 * prev + std::uint32_t(k1 * d1) + std::uint32_t(k2 * d2) + std::uint32_t(k3 * d3);
      predicted = (predicted >> 3) & 0xFF;
      std::uint32_t cur = *src++;
      predicted -= cur;
      dst[i] = std::uint8_t(predicted);
      // Sign-extending the byte difference keeps d1, d2 and d3 within -128 to 127.
      prev_delta = std::uint32_t(std::int32_t(std::int8_t(std::uint8_t(predicted - prev))));
      prev = predicted;
      int d = int(std::int8_t(cur)) * 8;
      dif[0] += std::uint32_t(std::abs(d));
      dif[1] += std::uint32_t(std::abs(d - d1));
      dif[2] += std::uint32_t(std::abs(d + d1));
      dif[3] += std::uint32_t(std::abs(d - d2));
      dif[4] += std::uint32_t(std::abs(d + d2));
      dif[5] += std::uint32_t(std::abs(d - d3));
      dif[6] += std::uint32_t(std::abs(d + d3));
      // dif sums, per candidate, the error of moving one weight one step. At samples 0, 32, 64 and
      // so on the smallest sum picks that step, and each weight stays within -17 to 16.
      if ((n & 0x1F) != 0) continue;
      std::uint32_t least = dif[0];
      unsigned which = 0;
      dif[0] = 0;
      for (unsigned j = 1; j < 7; ++j) {
        if (dif[j] < least) {
          least = dif[j];
          which = j;
        }
        dif[j] = 0;
      }
      switch (which) {
        case 1:
          if (k1 >= -16) --k1;
          break;
        case 2:
          if (k1 < 16) ++k1;
          break;
        case 3:
          if (k2 >= -16) --k2;
          break;
        case 4:
          if (k2 < 16) ++k2;
          break;
        case 5:
          if (k3 >= -16) --k3;
          break;
        case 6:
          if (k3 < 16) ++k3;
          break;
        default:
          break;
      }
    }
  }
}

}  // namespace

// An empty program, or one whose first byte is not the XOR of all the others, is rejected before
// any CRC is taken.
std::optional<Rar29Filter> identify_rar29_filter(std::span<const std::uint8_t> program) {
  if (program.empty()) return std::nullopt;
  std::uint8_t x = 0;
  for (std::size_t i = 1; i < program.size(); ++i) x ^= program[i];
  if (x != program[0]) return std::nullopt;
  std::uint32_t crc = crc32_of(program);
  for (const KnownProgram& k : kKnown)
    if (k.size == program.size() && k.crc == crc) return k.filter;
  return std::nullopt;
}

std::optional<Rar29FilterOutput> run_rar29_filter(Rar29Filter f, std::span<std::uint8_t> vm,
                                                  const std::uint32_t (&r)[7]) {
  // Blocks that write their output after their input may fill only half the VM. Delta accepts 1 to
  // 1024 channels and audio 1 to 128. RGB needs r[0] of at least 3 with the width within the
  // block, and r[1] of at most 2.
  std::uint32_t size = r[4];
  std::uint8_t* mem = vm.data();
  switch (f) {
    case Rar29Filter::E8:
    case Rar29Filter::E8E9:
      if (size > kRar29VmSize || size < 4) return std::nullopt;
      x86(mem, size, r[6], f == Rar29Filter::E8E9);
      return Rar29FilterOutput{0, size};
    case Rar29Filter::Itanium:
      if (size > kRar29VmSize || size < 21) return std::nullopt;
      itanium(mem, size, r[6]);
      return Rar29FilterOutput{0, size};
    case Rar29Filter::Delta:
      if (size > kRar29VmSize / 2 || r[0] == 0 || r[0] > 1024) return std::nullopt;
      delta(mem, size, r[0]);
      return Rar29FilterOutput{size, size};
    case Rar29Filter::Rgb: {
      std::uint32_t width = r[0] - 3;
      if (size > kRar29VmSize / 2 || size < 3 || r[0] < 3 || width > size || r[1] > 2) return std::nullopt;
      rgb(mem, size, width, r[1]);
      return Rar29FilterOutput{size, size};
    }
    case Rar29Filter::Audio:
      if (size > kRar29VmSize / 2 || r[0] == 0 || r[0] > 128) return std::nullopt;
      audio(mem, size, r[0]);
      return Rar29FilterOutput{size, size};
  }
  return std::nullopt;
}

}  // namespace hz::codec
