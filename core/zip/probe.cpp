/*
 * Succeeds exactly when find_end_record does, discarding the record.
 */
#include "zip/probe.h"

#include "zip/end_record.h"

namespace hz::zip {

ZipResult<void> probe_zip(SeekableReader& input) {
  HZ_TRY(find_end_record(input));
  return {};
}

}  // namespace hz::zip
