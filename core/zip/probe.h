// A cheap "is this a ZIP archive?" check for format detection: succeeds when
// the end of central directory record (and the ZIP64 end record it may point
// to) is found from the end of the data and points inside the data.
#pragma once

#include "io/stream.h"
#include "zip/zip_error.h"

namespace hz::zip {

ZipResult<void> probe_zip(SeekableReader& input);

}  // namespace hz::zip
