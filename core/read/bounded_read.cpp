// Reading an entry into memory with a peak near the size of what is kept.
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

#include "read/branches.h"

namespace hz::read {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

class Piece {
 public:
  static IoResult<Piece> make(std::size_t capacity) {
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return unexpected(IoError::from_errno(errno));
    return Piece(static_cast<std::uint8_t*>(p), capacity);
  }
  Piece(Piece&& o) noexcept : data_(std::exchange(o.data_, nullptr)), capacity_(o.capacity_), size_(o.size_) {}
  Piece& operator=(Piece&&) = delete;
  ~Piece() { release(); }

  void release() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
  }
  std::span<std::uint8_t> free_space() { return {data_ + size_, capacity_ - size_}; }
  void grow(std::size_t n) { size_ += n; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  bool full() const { return size_ == capacity_; }

 private:
  Piece(std::uint8_t* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
  std::uint8_t* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

}  // namespace

IoResult<Bytes> read_bounded(Reader& reader, std::uint64_t limit) {
  const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::vector<Piece> pieces;
  std::uint64_t total = 0;
  for (bool ended = false; !ended && total < cap;) {
    Piece piece = HZ_TRY(Piece::make(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, cap - total))));
    while (!piece.full()) {
      std::size_t n = HZ_TRY(reader.read(piece.free_space()));
      if (n == 0) {
        ended = true;
        break;
      }
      piece.grow(n);
      total += n;
    }
    pieces.push_back(std::move(piece));
  }
  Bytes out;
  out.reserve(static_cast<std::size_t>(total));
  for (auto& piece : pieces) {
    out.insert(out.end(), piece.bytes().begin(), piece.bytes().end());
    piece.release();
  }
  return out;
}

}  // namespace hz::read
