// The coders written in core/codec for 7z: BCJ2 and PPMd (variant H).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "io/stream.h"
#include "sevenz/sevenz_error.h"

namespace hz::sevenz {

// Inputs in coder order: main, call, jump, range coder.
SevenZResult<std::unique_ptr<Reader>> open_bcj2(std::vector<std::unique_ptr<Reader>> inputs, std::uint64_t out_size);
SevenZResult<std::unique_ptr<Reader>> open_ppmd(std::span<const std::uint8_t> props, std::unique_ptr<Reader> input,
                                                std::uint64_t out_size, std::uint64_t max_memory);

}  // namespace hz::sevenz
