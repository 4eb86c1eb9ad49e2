/*
 * Builds the compressing writer for a tar-family or single-file format. make_stream_encoder passes
 * the writer to make_encoder_for, which clamps the level once and picks the codec by format,
 * mapping any codec setup failure through error_from_setup. It then attaches the cancel flag to
 * whichever encoder came back. encoder_threads and zstd_level_for turn the caller's settings into
 * worker counts and library levels.
 */
#include "streams/format_encoder.h"

#include <thread>

namespace hz::streams {

std::uint32_t encoder_threads(std::uint32_t threads) {
  if (threads != 0) return threads;
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency answers 0 when the count is unknown, hence the fallback.
  return n != 0 ? n : 4;
}

int zstd_level_for(std::uint32_t level) {
  static constexpr int kTable[9] = {1, 2, 3, 5, 7, 10, 14, 17, 19};
  // The clamped level 1..9 indexes 0..8; level 7, for example, gives kTable[6] = 14.
  return kTable[clamp_level(level) - 1];
}

namespace {

// A refusal of the library reads as its own text; anything else as the io
// failure it is.
ArchiveError error_from_setup(codec::EncoderSetupError e) {
  if (e.kind == codec::EncoderSetupError::Kind::Refused) return ArchiveError::other(std::move(e.io.message));
  return error_from_io(std::move(e.io));
}

// Long-distance matching (a 128 MiB window) from level 7 on.
constexpr std::uint32_t kZstdLongDistanceLevel = 7;

ArchiveResult<std::unique_ptr<StreamEncoder>> make_encoder_for(std::unique_ptr<Writer> writer, ArchiveFormat format,
                                                               std::uint32_t level, std::uint32_t threads) {
  // Clamped once here, so each codec and the long-distance check below see the same 1..9 value.
  std::uint32_t l = clamp_level(level);
  switch (format) {
    case ArchiveFormat::Tar:
      return codec::make_pass_through_encoder(std::move(writer));
    case ArchiveFormat::TarGz:
    case ArchiveFormat::Gz:
      return HZ_TRY_MAP(codec::make_gzip_encoder(std::move(writer), l), error_from_setup);
    case ArchiveFormat::TarXz:
    case ArchiveFormat::Xz:
      return HZ_TRY_MAP(codec::make_xz_encoder(std::move(writer), l, encoder_threads(threads)), error_from_setup);
    case ArchiveFormat::TarZst:
    case ArchiveFormat::Zst:
      // Level 6 maps to library level 10 without long matching; level 7 maps to 14 with it.
      return HZ_TRY_MAP(codec::make_zstd_encoder(std::move(writer), zstd_level_for(l), encoder_threads(threads),
                                                 l >= kZstdLongDistanceLevel),
                        error_from_setup);
    case ArchiveFormat::TarBz2:
    case ArchiveFormat::Bz2:
      return HZ_TRY_MAP(codec::make_bzip2_encoder(std::move(writer), l), error_from_setup);
    // Any other format, such as zip, 7z or rar, is refused.
    default:
      return unexpected(ArchiveError::unsupported());
  }
}

}  // namespace

ArchiveResult<std::unique_ptr<StreamEncoder>> make_stream_encoder(std::unique_ptr<Writer> writer, ArchiveFormat format,
                                                                  std::uint32_t level, std::uint32_t threads,
                                                                  const std::atomic<bool>* cancel) {
  auto enc = HZ_TRY(make_encoder_for(std::move(writer), format, level, threads));
  // Attached after construction so every branch, pass-through included, gets it; cancel may be
  // null.
  enc->watch_cancel(cancel);
  return enc;
}

}  // namespace hz::streams
