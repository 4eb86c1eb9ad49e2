// Readers of the decoded bytes of the tar family and the single-file formats.
#pragma once

#include <memory>

#include "io/stream.h"
#include "records.h"

namespace hz::codec {

// Takes over the raw input and gives a reader of the decoded bytes ("tar"
// gives the input itself). Fails with Unsupported for zip, 7z and rar, and
// with the converted failure when the zstd decoder cannot be created. Data
// that is damaged or ends early fails a later read; a failure of the input
// itself (the cancel failure included) reaches the caller unchanged.
ArchiveResult<std::unique_ptr<Reader>> open_stream_decoder(ArchiveFormat format, std::unique_ptr<Reader> input);

}  // namespace hz::codec
