// The update download: the installer fetched over HTTPS into the update
// folder, checked against its SHA-256 digest, and kept as the one file that
// install_update may start.
//
// Files, both in the update folder (see update_folder.h), made when the
// server's answer begins: the final file, named after the last part of the
// address (see download_file_name), and the working file, the same name
// followed by ".partial". The working file is created afresh with mode 0600
// (never through a link or a file left at its name), receives the body, is
// deleted when the digest does not match, and otherwise becomes the final
// file, executable by its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "commands/json_forms.h"
#include "update/update_settings.h"

namespace hz::app {

inline constexpr std::size_t DOWNLOAD_CHUNK = 256 * 1024;

inline constexpr const char* kUnexpectedAddress = "Unexpected download address";
inline constexpr const char* kFingerprintMismatch =
    "The download didn't match its fingerprint, so it was thrown away. Try again later.";

// Bytes of the current download written so far, and the size it announced;
// both 0 until the first download starts, both kept after it ends.
extern std::atomic<std::uint64_t> DOWNLOAD_DONE;
extern std::atomic<std::uint64_t> DOWNLOAD_TOTAL;

// {"done": DOWNLOAD_DONE, "total": DOWNLOAD_TOTAL}, in that order.
ordered_json update_progress_json();

// The text after the address's last "/", cut before its first "?". A plain
// file name: "update" when that text is empty, "." or "..", or holds a NUL.
std::string download_file_name(std::string_view url);

// True when `given`, without leading and trailing white space, is `hex`
// with letters in any case.
bool digest_matches(std::string_view hex, std::string_view given);

// The whole work of download_update: fetch `url` (which must begin with the
// settings' prefix) within the download time limit, write it to the working
// file, check its digest and move it to the final file. Answers the final
// file's path, or the failure text. Blocks; run it off the main thread.
Expected<std::string, std::string> fetch_update_file(const UpdateSettings& settings, const std::string& url,
                                                     const std::string& sha256, std::uint64_t size);

// When `path` names the file that the last download of this process
// verified, and that file is still the one it wrote, runs `use` with a
// read-only descriptor of it (valid during the call only; reads must not
// move its offset) and the digest it was verified against, and answers
// true. Otherwise answers false and runs nothing.
bool with_verified_download(const std::string& path, const std::function<void(int, const std::string&)>& use);

}  // namespace hz::app
