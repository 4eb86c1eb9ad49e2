// Compressing writers: gzip, xz, Zstandard and bzip2 streams, and a plain
// pass-through, each over a Writer it owns.
//
// Usage:
//   auto out = std::make_unique<BufferedWriter>(std::move(file), 1 << 20);
//   auto enc = HZ_TRY(make_xz_encoder(std::move(out), 6, threads));
//   HZ_TRY(write_all(**enc, bytes));
//   HZ_TRY((*enc)->finish());  // trailer, flush, close
//
// The encoder owns the writer it was given (and so the file under it).
// Dropping an encoder without finish() leaves an incomplete stream behind;
// that is only meant for the failure path, which deletes the file.
//
// Which format gets which encoder, and at what settings, is decided one
// floor up (streams/format_encoder.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "io/stream.h"

namespace hz::codec {

class StreamEncoder : public Writer {
 public:
  // Ends the compressed stream (the coder's end and trailer), flushes the
  // writer underneath and closes it. Writes after finish() fail.
  virtual IoResult<void> finish() = 0;

  // Once `flag` is raised, write(), flush() and finish() fail with the
  // cancel failure at their next coder call, also while the coder's workers
  // are still compressing what they were given; the encoder is then only
  // fit to be dropped, which stops and joins its workers.
  void watch_cancel(const std::atomic<bool>* flag) { cancel_ = flag; }

 protected:
  IoResult<void> check_cancel() const {
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) return unexpected(IoError::cancelled());
    return {};
  }

 private:
  const std::atomic<bool>* cancel_ = nullptr;
};

// Why an encoder could not be set up: the library refused its settings
// (Refused, the library's text in `io.message`), or an io failure such as a
// lack of memory (Io).
struct EncoderSetupError {
  enum class Kind : std::uint8_t { Refused, Io };
  Kind kind = Kind::Io;
  IoError io;

  static EncoderSetupError refused(std::string text) {
    return {Kind::Refused, IoError::make(IoErrorKind::Other, std::move(text))};
  }
  static EncoderSetupError from_io(IoError e) { return {Kind::Io, std::move(e)}; }
};

template <class T>
using EncoderSetupResult = Expected<T, EncoderSetupError>;

// The writer itself, with finish() as flush and close.
std::unique_ptr<StreamEncoder> make_pass_through_encoder(std::unique_ptr<Writer> out);
// One gzip member at zlib level 1..9.
EncoderSetupResult<std::unique_ptr<StreamEncoder>> make_gzip_encoder(std::unique_ptr<Writer> out, std::uint32_t level);
// An xz stream at liblzma preset 1..9 on `threads` workers.
EncoderSetupResult<std::unique_ptr<StreamEncoder>> make_xz_encoder(std::unique_ptr<Writer> out, std::uint32_t level,
                                                                   std::uint32_t threads);
// A Zstandard frame at the library's own level on `threads` workers, with
// long-distance matching (a 128 MiB window) when `long_distance`.
EncoderSetupResult<std::unique_ptr<StreamEncoder>> make_zstd_encoder(std::unique_ptr<Writer> out, int library_level,
                                                                     std::uint32_t threads, bool long_distance);
// A bzip2 stream with blocks of level x 100,000 bytes (level 1..9).
EncoderSetupResult<std::unique_ptr<StreamEncoder>> make_bzip2_encoder(std::unique_ptr<Writer> out, std::uint32_t level);

}  // namespace hz::codec
