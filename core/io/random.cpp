/*
 * Fills the buffer from getrandom, looping over short returns and retrying a call interrupted by a
 * signal; other errors are returned.
 */
#include "io/random.h"

#include <sys/random.h>

#include <cerrno>

namespace hz {

IoResult<void> system_random(std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = getrandom(buf.data() + got, buf.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace hz
