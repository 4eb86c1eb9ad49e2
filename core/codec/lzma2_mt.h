// LZMA2 encoder over liblzma's raw encoder, on one thread or on several.
//
// With more than one worker the input is cut into pieces of `chunk` bytes.
// Each piece is compressed on its own as an independent LZMA2 run (it starts
// with a dictionary reset), and the runs are joined in input order, without
// their end markers, into one LZMA2 stream closed by a single end marker.
// The output therefore depends only on the input and the settings, never on
// which worker finishes first or on how the input is cut into writes.
//
// Memory: a piece's input is handed to its worker in slices as it is
// written and freed once the worker's coder has it; its output comes back in
// blocks as it is made, written out as soon as the pieces before it are.
// At most `workers` pieces are being compressed at once, the one being filled
// among them, and one more may be complete and waiting for those before it.
// While no further piece could start, the piece being filled is kept only a
// few slices ahead of its worker; otherwise the input of the pieces before
// the one being filled is held until their workers take it, since the input
// arrives in order and each piece starts only once those before it are in.
// Slices and output blocks are the same 1 MiB mappings, passed round through
// a pool, so that the pages of consumed input carry output and what is no
// longer needed goes back to the system.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include "io/stream.h"

namespace hz::codec {

class BlockPool;
class Lzma2Piece;
class Lzma2Wakeup;
class RawLzma2Encoder;
struct ByteBlock;

struct Lzma2Settings {
  std::uint32_t preset = 6;   // xz preset 0..9
  std::uint32_t workers = 1;  // 1: one stream on the caller's thread
  std::uint64_t chunk = 0;    // piece size with several workers (at least 1 MiB is used)
  // The memory the pieces under way may take together, 0 for no limit; see
  // lzma2_pieces_within. It changes how many pieces run at once, never the
  // pieces or the bytes made.
  std::uint64_t memory_budget = 0;
  // Once raised, write() and finish() fail with the cancel failure, also
  // while they wait for the workers.
  const std::atomic<bool>* cancel = nullptr;
};

// Dictionary size of an xz preset (0..9).
std::uint32_t lzma_preset_dict_size(std::uint32_t preset);
// How many pieces of `chunk` bytes at `preset` may be under way at once
// within `budget` bytes (0: no limit): each counts its coder's memory as
// liblzma states it plus its input, which it may hold whole while it waits
// for its worker. At least 1, at most `workers`.
std::uint32_t lzma2_pieces_within(std::uint64_t budget, std::uint32_t preset, std::uint64_t chunk,
                                  std::uint32_t workers);
// The one-byte LZMA2 property that announces a dictionary of at least `dict` bytes.
std::uint8_t lzma2_dict_prop(std::uint32_t dict);

// Compresses what is written into one raw LZMA2 stream sent to `out`.
// Failures are io failures; an io failure of `out` is passed on unchanged.
class Lzma2Encoder {
 public:
  static IoResult<std::unique_ptr<Lzma2Encoder>> create(const Lzma2Settings& settings, Writer& out);
  ~Lzma2Encoder();
  Lzma2Encoder(const Lzma2Encoder&) = delete;
  Lzma2Encoder& operator=(const Lzma2Encoder&) = delete;

  IoResult<void> write(std::span<const std::uint8_t> data);
  // Compresses what is left and writes the end marker. Call once.
  IoResult<void> finish();
  // The coder property byte to store beside the stream.
  std::uint8_t dict_prop() const;
  // The most pieces that were being compressed at one time.
  std::uint32_t peak_under_way() const { return peak_under_way_; }

 private:
  class Single;
  Lzma2Encoder(const Lzma2Settings& settings, Writer& out);
  IoResult<void> open_piece();
  IoResult<void> hand_over_slice();
  // Writes what the pieces have made so far, in order, dropping the pieces
  // that are complete.
  IoResult<void> write_ready();
  // Writes what is made until `done` holds; it is asked again after every
  // step of a worker.
  template <typename Done>
  IoResult<void> write_until(Done done);
  // Pieces whose workers are still compressing.
  std::uint32_t busy() const;
  IoResult<void> check_cancel() const;

  Lzma2Settings settings_;
  Writer& out_;
  std::unique_ptr<Single> single_;  // one-thread mode
  // Several workers: the pieces under way, in input order. While `filling_`
  // the last one is being filled: `handed_` bytes are handed over, and the
  // next ones are gathered in `slice_`.
  std::deque<std::unique_ptr<Lzma2Piece>> pieces_;
  std::shared_ptr<Lzma2Wakeup> wakeup_;
  std::shared_ptr<BlockPool> pool_;  // the slices and the output blocks
  std::unique_ptr<ByteBlock> slice_;
  std::uint64_t handed_ = 0;
  bool filling_ = false;
  std::uint32_t under_way_ = 1;  // pieces compressed at once
  std::uint32_t peak_under_way_ = 0;
};

}  // namespace hz::codec
