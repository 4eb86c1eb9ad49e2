// Serialisation of the 7z header on the writing side: the plain header, the
// encoded header that points at its packed form, and the start header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sevenz/writer_entry.h"

namespace hz::sevenz {

struct WriterCoder {
  std::vector<std::uint8_t> method;
  std::vector<std::uint8_t> props;
};

// One folder with a simple chain: coder 0 reads the packed stream, each next
// coder reads the output of the one before, the last one gives the data.
struct WriterFolder {
  std::vector<WriterCoder> coders;
  std::vector<std::uint64_t> unpack_sizes;  // one per coder, in coder order
  std::uint64_t pack_size = 0;
  std::optional<std::uint32_t> unpack_crc;  // of the whole output
  std::vector<std::uint64_t> sub_sizes;     // the files it holds
  std::vector<std::uint32_t> sub_crcs;
};

struct WriterFile {
  WriterEntry entry;
  bool has_stream = false;  // false: a folder or a file of 0 bytes
};

// The plain header (kHeader ... kEnd) of folders whose packed streams lie one
// after the other from the end of the start header.
std::vector<std::uint8_t> build_header(const std::vector<WriterFolder>& folders, const std::vector<WriterFile>& files);
// The encoded header: one folder that unpacks to the plain header, whose
// packed stream starts pack_pos bytes after the start header.
std::vector<std::uint8_t> build_encoded_header(const WriterFolder& folder, std::uint64_t pack_pos);
std::array<std::uint8_t, 32> build_start_header(std::uint64_t next_offset, std::uint64_t next_size,
                                                std::uint32_t next_crc);

}  // namespace hz::sevenz
