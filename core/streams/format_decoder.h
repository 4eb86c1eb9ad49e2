// Readers of the decoded bytes of the tar family and the single-file formats.
#pragma once

#include <memory>

#include "io/stream.h"
#include "records.h"

namespace hz::streams {

// Takes over the raw input and gives a reader of the decoded bytes ("tar"
// gives the input itself). Fails with Unsupported for zip, 7z and rar, and
// with the converted failure when the zstd decoder cannot be created. Data
// that is damaged or ends early fails a later read; a failure of the input
// itself (the cancel failure included) reaches the caller unchanged. xz and
// bzip2 decode on up to `threads` threads (0: one per processor; 1: on the
// reading thread alone, nothing decoded ahead).
ArchiveResult<std::unique_ptr<Reader>> open_stream_decoder(ArchiveFormat format, std::unique_ptr<Reader> input,
                                                           unsigned threads = 0);

}  // namespace hz::streams
