// The engine's shared vocabulary: formats, the engine error and the
// conversion of io failures, the records its operations return and the
// option records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/io_error.h"
#include "result.h"
#include "utf8.h"

namespace hz {

enum class ArchiveFormat : std::uint8_t {
  Zip,
  SevenZ,
  Rar,
  Tar,
  TarGz,
  TarXz,
  TarZst,
  TarBz2,
  Gz,
  Xz,
  Zst,
  Bz2,
};

inline constexpr int kArchiveFormatCount = 12;

// "zip", "7z", "rar", "tar", "tar-gz", ...
std::string_view format_name(ArchiveFormat f);
// "zip", "7z", "rar", "tar", "tar.gz", ...
std::string_view format_extension(ArchiveFormat f);
std::optional<ArchiveFormat> format_from_name(std::string_view name);
// Every format's name, in the order of ArchiveFormat.
std::span<const std::string_view> format_names();
inline bool is_tar_family(ArchiveFormat f) { return f >= ArchiveFormat::Tar && f <= ArchiveFormat::TarBz2; }
inline bool is_single_file(ArchiveFormat f) { return f >= ArchiveFormat::Gz; }
// Formats that are one compressed stream (tar family and single files).
inline bool is_stream_format(ArchiveFormat f) { return is_tar_family(f) || is_single_file(f); }
// tar-gz <-> gz, and so on: the single-file format sharing the stream compression.
inline ArchiveFormat single_of_tar(ArchiveFormat f) { return static_cast<ArchiveFormat>(static_cast<int>(f) + 4); }
inline ArchiveFormat tar_of_single(ArchiveFormat f) { return static_cast<ArchiveFormat>(static_cast<int>(f) - 4); }

enum class ArchiveErrorKind : std::uint8_t {
  NeedPassword,
  WrongPassword,
  Unsupported,
  Cancelled,
  Corrupt,
  Io,
  Other,
};

struct ArchiveError {
  ArchiveErrorKind kind = ArchiveErrorKind::Other;
  std::string detail;  // Corrupt, Io and Other only

  static ArchiveError need_password() { return {ArchiveErrorKind::NeedPassword, {}}; }
  static ArchiveError wrong_password() { return {ArchiveErrorKind::WrongPassword, {}}; }
  static ArchiveError unsupported() { return {ArchiveErrorKind::Unsupported, {}}; }
  static ArchiveError cancelled() { return {ArchiveErrorKind::Cancelled, {}}; }
  static ArchiveError corrupt(std::string d) { return {ArchiveErrorKind::Corrupt, std::move(d)}; }
  static ArchiveError io(std::string d) { return {ArchiveErrorKind::Io, std::move(d)}; }
  static ArchiveError other(std::string d) { return {ArchiveErrorKind::Other, std::move(d)}; }

  bool operator==(const ArchiveError&) const = default;
};

template <class T>
using ArchiveResult = Expected<T, ArchiveError>;

struct EntryInfo {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
  bool is_dir = false;
  bool encrypted = false;
  bool operator==(const EntryInfo&) const = default;
};

struct Listing {
  ArchiveFormat format = ArchiveFormat::Zip;
  std::vector<EntryInfo> entries;
  bool encrypted = false;
  bool solid = false;
  std::uint64_t archive_size = 0;
};

// (entry name or label, message)
using EntryFailure = std::pair<std::string, std::string>;

struct TestReport {
  std::uint64_t ok = 0;
  std::vector<EntryFailure> bad;
};

struct RepairReport {
  std::string output;
  std::uint64_t recovered = 0;
  std::vector<std::string> lost;
};

// A password counts only when it is given and not empty.
inline std::optional<std::string> given_password(const std::optional<std::string>& password) {
  if (password && !password->empty()) return password;
  return std::nullopt;
}

// The level the engine works with: 0 counts as 1, above 9 as 9.
inline std::uint32_t clamp_level(std::uint32_t level) { return level < 1 ? 1 : level > 9 ? 9 : level; }

enum class OverwritePolicy : std::uint8_t { Replace, Skip, Rename };

struct ExtractOptions {
  std::optional<std::string> password;
  std::optional<std::vector<std::string>> only;
  OverwritePolicy overwrite = OverwritePolicy::Replace;
  bool keep_going = false;

  // The password when one is given and not empty.
  std::optional<std::string> effective_password() const { return given_password(password); }
};

struct CompressOptions {
  ArchiveFormat format = ArchiveFormat::Zip;
  std::uint32_t level = 5;
  std::optional<std::string> password;
  bool encrypt_names = false;
  bool zip_zstd = false;
  std::uint32_t threads = 0;
  std::optional<std::uint32_t> solid_block_mb;

  std::uint32_t effective_level() const { return clamp_level(level); }
  std::optional<std::string> effective_password() const { return given_password(password); }
};

std::string error_message(const ArchiveError& e);

// The engine error of an io failure: Cancelled for the cancel failure;
// Cancelled or WrongPassword for a text that says "cancelled" or "password"
// (the word rule of failure_words.h);
// otherwise Io with the text. Each container converts its own failures beside
// its code (error_from_zip in zip/zip_error.h, error_from_7z in
// sevenz/sevenz_error.h, error_from_rar in rar/rar_error.h).
ArchiveError error_from_io(IoError e);

std::string normalize_entry_name(std::string_view name);

}  // namespace hz
