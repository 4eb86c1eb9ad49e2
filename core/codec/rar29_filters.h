// The standard filters of RAR 2.9. The format ships each filter as a
// program for its virtual machine; RAR itself only ever emits a few fixed
// programs, so a program is recognised by its length and CRC-32 and its
// effect is carried out here directly. A program that is none of these is
// not run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace hz::codec {

enum class Rar29Filter : std::uint8_t { E8, E8E9, Itanium, Delta, Rgb, Audio };

// The virtual machine's memory: filters read their block at offset 0 and
// leave their output in it.
inline constexpr std::uint32_t kRar29VmSize = 0x40000;

// The filter a program stands for, if it is one of the standard ones.
std::optional<Rar29Filter> identify_rar29_filter(std::span<const std::uint8_t> program);

struct Rar29FilterOutput {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// Runs a filter over the block in `vm` (kRar29VmSize + 4 bytes) with the
// program's seven start registers (r[4] is the block's length, r[6] its
// position in the file). Nothing when the registers make no sense for it.
std::optional<Rar29FilterOutput> run_rar29_filter(Rar29Filter f, std::span<std::uint8_t> vm,
                                                  const std::uint32_t (&r)[7]);

}  // namespace hz::codec
