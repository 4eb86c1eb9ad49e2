// The archive's own block headers, RAR 4 (RAR 1.5 to 4.x) and RAR 5, read
// from one volume file. Only what the RAR layer needs is kept: the main
// header's flags, file headers (name, flags, sizes, checksum, encryption,
// links) and where each block's data lies.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/file.h"
#include "rar/rar_crypt.h"

namespace hz::rar {

enum class RarVersion : std::uint8_t { V4, V5 };

// The seven bytes every RAR signature starts with; RAR 4 ends there with 00,
// RAR 5 goes on with 01 00.
inline constexpr std::uint8_t kSignaturePrefix[6] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};

// How far into a file (a self-extracting stub) the signature is sought.
inline constexpr std::uint64_t kMaxSfxSize = 4u << 20;

enum class LinkKind : std::uint8_t { None, Symlink, Hardlink, FileCopy };

struct FileFields {
  std::string name;  // UTF-8 where the archive says so; "/" between folders
  bool is_dir = false;
  bool encrypted = false;
  std::optional<CryptParams> crypt;  // how the data are encrypted, when the format is one we know
  bool solid = false;                // RAR 4: continues the previous file's dictionary
  bool split_before = false;
  bool split_after = false;
  std::uint64_t unpacked_size = 0;
  bool size_unknown = false;
  std::optional<std::uint32_t> crc;  // CRC-32 of the unpacked data (of the packed part when split_after)
  std::optional<std::array<std::uint8_t, 32>> blake2;  // RAR 5 BLAKE2sp of the unpacked data
  std::uint32_t host_os = 0;
  std::uint32_t attributes = 0;
  bool stored = false;               // method "store"
  std::uint8_t method = 0;           // RAR 4: 0x30 (store) to 0x35; RAR 5: 0 (store) to 5
  std::uint8_t algorithm = 0;        // RAR 5: version of the compression algorithm (0: RAR 5.0)
  std::uint8_t dictionary_bits = 0;  // RAR 5: the dictionary is 128 KiB << this
  std::uint8_t unpack_version = 0;   // RAR 4: the version of the method that packed it (29: RAR 3.x/4.x)
  LinkKind link = LinkKind::None;
  std::string link_target;  // RAR 5 redirection target; RAR 4 keeps it in the data
};

enum class BlockKind : std::uint8_t { Main, File, Service, End, Encryption, Other };

struct Block {
  BlockKind kind = BlockKind::Other;
  std::uint64_t offset = 0;       // where the block starts in its volume
  std::uint64_t data_offset = 0;  // where its data area starts
  std::uint64_t data_size = 0;
  std::uint32_t main_flags = 0;       // Main: the format's own archive flags
  std::uint64_t volume_number = 0;    // Main (RAR 5): 0 for the first volume
  std::uint64_t main_extra_type = 0;  // Main (RAR 5): type of the first extra record, 0 when none
  bool more_volumes = false;          // End: another volume follows
  FileFields file;                    // File
  std::vector<std::uint8_t> header;   // the header's bytes in the clear, checksum included

  std::uint64_t next_offset() const { return data_offset + data_size; }
};

// RAR 4 main-header flags (RAR 5 archive flags are mapped onto these).
inline constexpr std::uint32_t kMainVolume = 0x0001;
inline constexpr std::uint32_t kMainComment = 0x0002;
inline constexpr std::uint32_t kMainLocked = 0x0004;
inline constexpr std::uint32_t kMainSolid = 0x0008;
inline constexpr std::uint32_t kMainNewNumbering = 0x0010;
inline constexpr std::uint32_t kMainSigned = 0x0020;
inline constexpr std::uint32_t kMainRecovery = 0x0040;
inline constexpr std::uint32_t kMainEncryptedHeaders = 0x0080;
inline constexpr std::uint32_t kMainFirstVolume = 0x0100;

// NeedPassword: the headers are encrypted and no password was given;
// BadPassword: the password does not open them; UnknownEncryption: they are
// encrypted in a way this reader does not know.
enum class BlockStatus : std::uint8_t { Ok, End, Damaged, ReadError, NeedPassword, BadPassword, UnknownEncryption };

struct BlockRead {
  BlockStatus status = BlockStatus::Ok;
  Block block;
};

// One opened volume: the file, its length and where the archive starts in
// it (after a self-extracting stub).
struct VolumeFile {
  std::unique_ptr<FileReader> file;
  std::uint64_t length = 0;
  std::uint64_t start = 0;  // offset just past the signature
  RarVersion version = RarVersion::V4;
  RarKeys* keys = nullptr;  // the password's keys; null without a password
  // Set by read_block once this volume's main or encryption header says that
  // the headers after it are encrypted (the first header, at start, is
  // always in the clear).
  std::optional<CryptParams> header_crypt;
  std::uint64_t headers_decrypted = 0;  // encrypted headers whose checksum held
};

enum class SignatureStatus : std::uint8_t { Found, NotRar, ReadError };

// Finds the signature at the start or within kMaxSfxSize; fills start and
// version.
SignatureStatus find_signature(VolumeFile& v);

// Reads the block at offset, decrypting it when the volume's headers are
// encrypted. End when the volume ends exactly there; Damaged when a header
// is cut short, fails its checksum or does not hold together. A RAR 4
// encrypted header that fails its checksum before any has held answers
// BadPassword, since RAR 4 has no other way to tell a wrong password.
BlockRead read_block(VolumeFile& v, std::uint64_t offset);

// Decodes the RAR 3.x packed Unicode form of a file name (the bytes after
// the zero that ends the plain name) into UTF-8. Empty when it decodes to
// nothing.
std::string decode_rar4_unicode_name(std::string_view plain, std::string_view packed);

}  // namespace hz::rar
