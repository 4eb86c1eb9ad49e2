// LZMA2 encoder over liblzma's raw encoder, on one thread or on several.
//
// With more than one worker the input is cut into pieces of `chunk` bytes.
// Each piece is compressed on its own as an independent LZMA2 run (it starts
// with a dictionary reset), and the runs are joined in input order, without
// their end markers, into one LZMA2 stream closed by a single end marker.
// The output therefore depends only on the input and the settings, never on
// which worker finishes first.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <span>
#include <vector>

#include "io/stream.h"

namespace hz::codec {

struct Lzma2Settings {
  std::uint32_t preset = 6;   // xz preset 0..9
  std::uint32_t workers = 1;  // 1: one stream on the caller's thread
  std::uint64_t chunk = 0;    // piece size with several workers (at least 1 MiB is used)
};

// Dictionary size of an xz preset (0..9).
std::uint32_t lzma_preset_dict_size(std::uint32_t preset);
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

 private:
  struct Single;
  using Piece = IoResult<std::vector<std::uint8_t>>;
  Lzma2Encoder(const Lzma2Settings& settings, Writer& out);
  IoResult<void> submit_piece();
  IoResult<void> drain_one();

  Lzma2Settings settings_;
  Writer& out_;
  std::unique_ptr<Single> single_;     // one-thread mode
  std::vector<std::uint8_t> pending_;  // piece being filled (several workers)
  std::deque<std::future<Piece>> running_;
};

}  // namespace hz::codec
