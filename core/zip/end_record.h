// The end of central directory search: finds the end record (and the ZIP64
// end record when there is one) from the end of the data, and works out
// where the central directory really starts when data precede the archive.
#pragma once

#include <cstdint>
#include <vector>

#include "io/stream.h"
#include "zip/zip_error.h"

namespace hz::zip {

struct EndRecord {
  std::uint64_t end_offset = 0;  // where the end record starts
  std::uint64_t data_size = 0;   // the whole input's size
  std::uint64_t cd_start = 0;    // absolute position of the central directory
  std::uint64_t cd_size = 0;     // its size in bytes
  std::uint64_t entries = 0;     // entries it claims (checked against cd_size)
  std::uint64_t prefix = 0;      // bytes before the archive (offsets in it are shifted by this)
  bool zip64 = false;            // values came from a ZIP64 end record
  std::vector<std::uint8_t> comment;
};

// Finds and checks the end records. Fails with "Could not find EOCD" when no
// end record is there, and with an invalid-archive detail when the records
// point outside the data.
ZipResult<EndRecord> find_end_record(SeekableReader& input);

// Seeks to `offset` and reads exactly out.size() bytes.
ZipResult<void> read_at(SeekableReader& input, std::uint64_t offset, std::span<std::uint8_t> out);

}  // namespace hz::zip
