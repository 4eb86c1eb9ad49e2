/*
 * Chooses the decoder for a stream format's raw input. Plain tar is passed through unchanged, and
 * each tar family format is decoded by its single-file compressor's decoder.
 */
#include "streams/format_decoder.h"

#include "codec/bzip2_decoder.h"
#include "codec/gzip_decoder.h"
#include "codec/xz_decoder.h"
#include "codec/zstd_decoder.h"

namespace hz::streams {

ArchiveResult<std::unique_ptr<Reader>> open_stream_decoder(ArchiveFormat format, std::unique_ptr<Reader> input,
                                                           unsigned threads) {
  if (!is_stream_format(format)) return unexpected(ArchiveError::unsupported());
  if (format == ArchiveFormat::Tar) return input;
  // A compressed tar decodes exactly as its compressor does, and the caller reads tar from the
  // result.
  if (is_tar_family(format)) format = single_of_tar(format);
  switch (format) {
    case ArchiveFormat::Gz:
      return codec::make_gzip_decoder(std::move(input));
    case ArchiveFormat::Xz:
      return codec::make_xz_decoder(std::move(input), threads);
    case ArchiveFormat::Zst:
      // An io failure from the zstd factory is converted to an archive failure.
      return HZ_TRY_MAP(codec::make_zstd_decoder(std::move(input)), error_from_io);
    case ArchiveFormat::Bz2:
      return codec::make_bzip2_decoder(std::move(input), threads);
    default:
      return unexpected(ArchiveError::unsupported());
  }
}

}  // namespace hz::streams
