// Reading one entry from its local header alone, the way a streaming reader
// does, for rebuilding an archive whose central directory is lost: parses
// the header, name and extra field at an offset, and sets up decryption and
// decompression from what the header declares.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/stream.h"
#include "zip/entry_reader.h"
#include "zip/zip_error.h"

namespace hz::zip {

struct LocalEntry {
  std::vector<std::uint8_t> raw_name;
  std::string name;  // UTF-8 when valid, else CP437
  EntryParams params;
  std::uint64_t header_offset = 0;
  std::uint64_t data_start = 0;
  // Bytes from the header's first byte to the end of its compressed data.
  std::uint64_t consumed = 0;
  bool is_dir() const;
};

struct LocalEntryReader {
  LocalEntry entry;
  std::unique_ptr<EntryDataReader> data;  // decoded data, checked as it reads
};

// Fails, in this order of checks, with: the io failure "failed to fill whole
// buffer" when fewer than 30 bytes remain; "File name extends beyond file
// boundary"; "Extra field extends beyond file boundary"; unsupported "The
// file length is not available in the local header" when the sizes are in
// a data descriptor; a malformed extra field; an unsupported method;
// "Password required to decrypt file"; "provided password is incorrect".
ZipResult<LocalEntryReader> read_local_entry(SeekableReader& input, std::uint64_t offset,
                                             std::optional<std::string_view> password);

}  // namespace hz::zip
