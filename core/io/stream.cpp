/*
 * Implements the generic loops over Reader and Writer: filling a buffer across short reads,
 * reading to the end, writing a whole buffer, copying and skipping. It also holds the seek
 * arithmetic and the in-memory reader. Each helper stops at the first error and passes it on
 * unchanged.
 */
#include "io/stream.h"

#include <algorithm>
#include <cstring>

namespace hz {

IoResult<std::size_t> read_full(Reader& r, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    std::size_t n = HZ_TRY(r.read(buf.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

IoResult<void> read_exact(Reader& r, std::span<std::uint8_t> buf) {
  std::size_t got = HZ_TRY(read_full(r, buf));
  if (got < buf.size()) return unexpected(IoError::unexpected_eof());
  return {};
}

IoResult<std::uint64_t> read_to_end(Reader& r, std::vector<std::uint8_t>& out) {
  // The vector grows only when its spare room is used up, so a reader that
  // hands out a few bytes per read does not pay for a large resize each time.
  std::uint64_t total = 0;
  std::size_t chunk = 64 * 1024;
  std::size_t filled = out.size();
  for (;;) {
    if (filled == out.size()) {
      out.resize(filled + chunk);
      // Chunks double from 64 KiB until they reach 4 MiB and then stay there, so the vector grows
      // by 64 KiB, 128 KiB, and so on up to 4 MiB, then 4 MiB each time.
      if (chunk < (1u << 22)) chunk *= 2;
    }
    auto n = r.read(std::span(out).subspan(filled));
    if (!n) {
      // Drops the unfilled tail, so out keeps exactly the bytes read before the failure.
      out.resize(filled);
      return unexpected(std::move(n).error());
    }
    if (*n == 0) {
      out.resize(filled);
      return total;
    }
    filled += *n;
    total += *n;
  }
}

IoResult<void> write_all(Writer& w, std::span<const std::uint8_t> buf) {
  while (!buf.empty()) {
    std::size_t n = HZ_TRY(w.write(buf));
    // Without this check, a sink that accepts nothing would keep the loop spinning forever.
    if (n == 0) return unexpected(IoError::make(IoErrorKind::WriteZero, "failed to write whole buffer"));
    buf = buf.subspan(n);
  }
  return {};
}

IoResult<std::uint64_t> copy_stream(Reader& r, Writer& w, std::size_t chunk) {
  std::vector<std::uint8_t> buf(chunk);
  std::uint64_t total = 0;
  for (;;) {
    std::size_t n = HZ_TRY(r.read(buf));
    if (n == 0) return total;
    // write_all absorbs partial writes, so each chunk read is either written whole or ends the
    // copy with an error.
    HZ_TRY(write_all(w, std::span<const std::uint8_t>(buf.data(), n)));
    total += n;
  }
}

IoResult<std::uint64_t> skip_bytes(Reader& r, std::uint64_t n) {
  std::uint8_t buf[16 * 1024];
  std::uint64_t done = 0;
  while (done < n) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, n - done));
    std::size_t got = HZ_TRY(r.read(std::span(buf, want)));
    // An early end answers fewer than n bytes instead of failing.
    if (got == 0) break;
    done += got;
  }
  return done;
}

IoResult<std::uint64_t> resolve_seek(SeekFrom whence, std::int64_t offset, std::uint64_t current, std::uint64_t end) {
  std::uint64_t base = whence == SeekFrom::Start ? 0 : whence == SeekFrom::End ? end : current;
  if (offset < 0) {
    // Negating offset + 1 and then adding 1 avoids overflow at INT64_MIN: an offset of -1 gives
    // back = 1, and INT64_MIN gives 2^63.
    std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    if (back > base) return unexpected(IoError::make(IoErrorKind::InvalidInput, "seek before start"));
    return base - back;
  }
  return base + static_cast<std::uint64_t>(offset);
}

IoResult<std::size_t> MemoryReader::read(std::span<std::uint8_t> buf) {
  if (pos_ >= data_.size()) return std::size_t{0};
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), data_.size() - pos_));
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

IoResult<std::uint64_t> MemoryReader::seek(SeekFrom whence, std::int64_t offset) {
  // A failed resolve returns before the assignment, so the position stays unchanged.
  pos_ = HZ_TRY(resolve_seek(whence, offset, pos_, data_.size()));
  return pos_;
}

}  // namespace hz
