// Writes small 7z archives in the tests: Copy blocks, names, empty entries,
// and switches to damage or stretch one field of the header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hz::sevenz::testing {

struct FileSpec {
  std::string name;
  std::vector<std::uint8_t> data;
};

struct EmptySpec {
  std::string name;
  bool is_file = false;  // an empty file rather than a folder
};

struct BuildOptions {
  // Coder of every block (Copy by default) and its properties.
  std::vector<std::uint8_t> method = {0x00};
  std::vector<std::uint8_t> props;
  // Replaces numbers in the header before it is written.
  std::optional<std::uint64_t> num_files;
  std::optional<std::uint64_t> num_pack_streams;
  std::optional<std::uint64_t> pack_size;    // of the first pack stream
  std::optional<std::uint64_t> unpack_size;  // of the first block
  std::optional<std::uint32_t> entry_crc;    // of the first entry
};

// Each inner list is one block holding those files in order.
std::vector<std::uint8_t> build_archive(const std::vector<std::vector<FileSpec>>& blocks,
                                        const std::vector<EmptySpec>& empties = {}, const BuildOptions& opt = {});

// A header as it is stored after the signature header, and a signature
// header that points at it: for tests that write the header themselves.
std::vector<std::uint8_t> wrap_header(const std::vector<std::uint8_t>& packed, const std::vector<std::uint8_t>& header);

void put_number(std::vector<std::uint8_t>& out, std::uint64_t v);
std::uint32_t crc_of(const std::vector<std::uint8_t>& data);

}  // namespace hz::sevenz::testing
