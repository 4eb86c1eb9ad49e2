/*
 * Picks the processor count for decoder threads, letting HZ_PROCESSORS override the machine's
 * count.
 */
#include "codec/decode_ahead.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace hz::codec {

unsigned decoder_processors() {
  if (const char* env = std::getenv("HZ_PROCESSORS")) {
    unsigned n = 0;
    const char* end = env + std::strlen(env);
    auto [at, ec] = std::from_chars(env, end, n);
    // Only a whole positive number counts; trailing text, zero or an overflowing value falls back
    // to the machine's count.
    if (ec == std::errc() && at == end && n > 0) return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace hz::codec
