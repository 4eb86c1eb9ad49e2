// What one call of a library coder did, in the same terms for zlib, libbz2,
// liblzma and libzstd. Each container turns the outcome into its own
// failure texts; `code` keeps the library's own answer for that.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hz::codec {

enum class CoderStatus : std::uint8_t {
  Ok,       // went on (possibly without moving, for want of input or room)
  End,      // the stream, or the flush or finish asked for, is complete
  Stuck,    // the library says it cannot move with what it was given
  Damaged,  // the data are damaged
  NoMemory,
  Failed,  // any other refusal
};

struct CoderStep {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  CoderStatus status = CoderStatus::Ok;
  long long code = 0;  // the library's return value (zstd: its error code)

  bool failed() const {
    return status == CoderStatus::Damaged || status == CoderStatus::NoMemory || status == CoderStatus::Failed;
  }
  bool moved() const { return consumed > 0 || produced > 0; }
};

// How far an encoder call goes: on, flush what it holds, or end the stream.
enum class CodeMode : std::uint8_t { Run, Flush, Finish };

// The C libraries count in 32 bits: spans handed to them are cut to this.
inline constexpr std::size_t kMaxCoderSpan = std::size_t{1} << 30;

}  // namespace hz::codec
