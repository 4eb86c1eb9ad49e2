// Keeping an entry in memory with a peak near the size of what is kept.
//
// A vector that grows by doubling holds its old and its new buffer at once:
// near a 200 MiB limit that is well over 256 MiB resident. Here the bytes
// are gathered in pieces of 1 MiB and then joined into one buffer of the
// exact size, each piece given back as soon as it is copied. The pieces are
// mapped pages of their own, not heap memory: the heap keeps freed blocks
// below its top, so pieces freed in order would all stay resident until the
// last. A large buffer's pages are only taken as they are written, so the
// peak stays near the data's size plus one piece.
#include <sys/mman.h>

#include <cstring>

#include "read/entry_walker.h"

namespace hz {

namespace {
constexpr std::size_t kPiece = std::size_t{1} << 20;
}  // namespace

struct BoundedSink::Piece {
  static IoResult<Piece> make(std::size_t capacity) {
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return unexpected(IoError::from_errno(errno));
    return Piece(static_cast<std::uint8_t*>(p), capacity);
  }
  Piece(Piece&& o) noexcept : data(std::exchange(o.data, nullptr)), capacity(o.capacity), size(o.size) {}
  Piece& operator=(Piece&&) = delete;
  ~Piece() { release(); }

  void release() {
    if (data) ::munmap(data, capacity);
    data = nullptr;
  }

  std::uint8_t* data;
  std::size_t capacity;
  std::size_t size = 0;

 private:
  Piece(std::uint8_t* d, std::size_t c) : data(d), capacity(c) {}
};

BoundedSink::BoundedSink(std::uint64_t limit) : limit_(limit) {}
BoundedSink::~BoundedSink() = default;

IoResult<std::size_t> BoundedSink::write(std::span<const std::uint8_t> buf) {
  // One byte past the limit is kept, so that over_limit() can tell; a write
  // beyond that ends the producer.
  const std::uint64_t cap = limit_ == UINT64_MAX ? limit_ : limit_ + 1;
  if (total_ >= cap) return unexpected(IoError::make(IoErrorKind::Other, "over the preview limit"));
  std::size_t left = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), cap - total_));
  std::size_t taken = 0;
  while (taken < left) {
    if (pieces_.empty() || pieces_.back().size == pieces_.back().capacity)
      pieces_.push_back(HZ_TRY(Piece::make(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, cap - total_)))));
    Piece& piece = pieces_.back();
    std::size_t n = std::min(left - taken, piece.capacity - piece.size);
    std::memcpy(piece.data + piece.size, buf.data() + taken, n);
    piece.size += n;
    taken += n;
    total_ += n;
  }
  return taken;
}

std::vector<std::uint8_t> BoundedSink::take() {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(total_));
  for (auto& piece : pieces_) {
    out.insert(out.end(), piece.data, piece.data + piece.size);
    piece.release();
  }
  pieces_.clear();
  total_ = 0;
  return out;
}

}  // namespace hz
