// The coders that liblzma's raw decoder serves: LZMA, LZMA2, the branch
// converters (x86, PowerPC, IA-64, ARM, ARM Thumb, ARM64, SPARC) and Delta.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "io/stream.h"
#include "sevenz/sevenz_error.h"

namespace hz::sevenz {

SevenZResult<std::unique_ptr<Reader>> open_lzma(std::span<const std::uint8_t> props, std::unique_ptr<Reader> input,
                                                std::uint64_t out_size, std::uint64_t max_memory);
// On up to `threads` threads (0: one per processor) where the stream allows.
SevenZResult<std::unique_ptr<Reader>> open_lzma2(std::span<const std::uint8_t> props, std::unique_ptr<Reader> input,
                                                 std::uint64_t out_size, std::uint64_t max_memory,
                                                 unsigned threads = 0);

enum class BranchFilter : std::uint8_t { X86, PowerPc, Ia64, Arm, ArmThumb, Arm64, Sparc, Delta };

// A filter runs over any input: liblzma takes filters only in front of an
// LZMA2 stream, so the input is handed to it as stored LZMA2 chunks.
SevenZResult<std::unique_ptr<Reader>> open_branch_filter(BranchFilter filter, std::span<const std::uint8_t> props,
                                                         std::unique_ptr<Reader> input);

}  // namespace hz::sevenz
