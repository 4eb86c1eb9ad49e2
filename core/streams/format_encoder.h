// Compressing writers for the tar family and the single-file formats.
//
// Usage:
//   auto file = HZ_TRY_MAP(FileWriter::create(work_path), error_from_io);
//   auto out = std::make_unique<BufferedWriter>(std::move(file), 1 << 20);
//   auto enc = HZ_TRY(make_stream_encoder(std::move(out), ArchiveFormat::TarZst, level, threads));
//   HZ_TRY_MAP(write_all(*enc, bytes), error_from_io);
//   HZ_TRY_MAP(enc->finish(), error_from_io);  // trailer, flush, close
//
// The encoder owns the writer it was given (and so the file under it); see
// codec/stream_encoder.h for finish() and for dropping an encoder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "codec/stream_encoder.h"
#include "records.h"

namespace hz::streams {

using codec::StreamEncoder;

// Builds the encoder for a tar-family or single-file format; Unsupported for
// zip, 7z and rar. Plain tar writes straight through. The level is brought
// into 1..9 first; threads 0 means the processor count (4 when unknown).
// `cancel`, when given, is watched as by watch_cancel().
ArchiveResult<std::unique_ptr<StreamEncoder>> make_stream_encoder(std::unique_ptr<Writer> writer, ArchiveFormat format,
                                                                  std::uint32_t level, std::uint32_t threads,
                                                                  const std::atomic<bool>* cancel = nullptr);

// The worker count for xz and Zstandard: threads, or the processor count
// when 0, or 4 when that is unknown.
std::uint32_t encoder_threads(std::uint32_t threads);
// The Zstandard library level for a level 1..9 (also used for Zstandard
// entries in ZIP); outside 1..9 as clamp_level says.
int zstd_level_for(std::uint32_t level);

}  // namespace hz::streams
