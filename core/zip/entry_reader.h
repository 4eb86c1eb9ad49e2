// Opening one entry's data: decryption (traditional or WinZip AES), then
// decompression, then the size and CRC-32 checks. Every byte is read
// through the caller's seekable input, which is borrowed, never owned.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "io/stream.h"
#include "zip/extra.h"
#include "zip/zip_error.h"

namespace hz::zip {

// What opening an entry's data needs, from the central directory or from a
// local header.
struct EntryParams {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // as stored (99 for AES)
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint16_t dos_time = 0;
  std::optional<AesExtra> aes;
};

// The decoded data of one entry. Fails with the io text "File is larger than
// its declared uncompressed size" as soon as the data run past the declared
// size; at their end, with "File is smaller than its declared uncompressed
// size" when they fall short of it, and with "Invalid checksum" when the
// CRC-32 (or, for AE-2, the AES authentication code) does not match.
class EntryDataReader final : public Reader {
 public:
  EntryDataReader(std::unique_ptr<Reader> decoded, std::uint64_t declared, std::optional<std::uint32_t> crc)
      : inner_(std::move(decoded)), declared_(declared), crc_(crc) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  std::uint64_t declared_size() const { return declared_; }

 private:
  std::unique_ptr<Reader> inner_;
  std::uint64_t declared_;
  std::optional<std::uint32_t> crc_;
  std::uint64_t total_ = 0;
  std::uint32_t running_ = 0;
  bool ended_ = false;
};

// Reads bytes [start, start + length) of the input, seeking before each read
// so that other users of the input may move it in between.
class RangeReader final : public Reader {
 public:
  RangeReader(SeekableReader& input, std::uint64_t start, std::uint64_t length)
      : input_(input), pos_(start), left_(length) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  SeekableReader& input_;
  std::uint64_t pos_;
  std::uint64_t left_;
};

// The method that decodes the data (the AES field's method for method 99).
std::uint16_t effective_method(const EntryParams& p);
bool is_encrypted(const EntryParams& p);

// Sets up the reader of an entry whose data start at `data_start`. An empty
// password counts as none.
ZipResult<std::unique_ptr<EntryDataReader>> open_entry_data(SeekableReader& input, std::uint64_t data_start,
                                                            const EntryParams& params,
                                                            std::optional<std::string_view> password);

}  // namespace hz::zip
