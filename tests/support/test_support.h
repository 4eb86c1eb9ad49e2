// Shared helpers for the tests: a temporary folder, running real tools, and
// small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hz::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed on drop.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct CommandResult {
  int status = -1;     // exit status, or -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a shell command line (sh -c) and collects what it prints.
CommandResult run(const std::string& command_line);
// Quotes one argument for the shell.
std::string sh_quote(const std::string& arg);
// Is this program on PATH?
bool have_tool(const std::string& name);

// Zips `files` (names relative to `dir`) into `archive` with ZipCrypto and
// `password`. The check byte of that cipher lets about one wrong password in
// 256 through, to fail later as damaged data; the archive is made again until
// unzip turns `wrong` away at the check byte of every entry. False when zip
// fails or no such archive comes.
bool zip_with_password(const fs::path& dir, const fs::path& archive, const std::string& password,
                       const std::vector<std::string>& files, const std::string& wrong);

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& data);
void write_text(const fs::path& path, const std::string& text);
std::vector<std::uint8_t> read_bytes(const fs::path& path);
std::string read_text(const fs::path& path);
// Deterministic pseudo-random bytes (incompressible) and repetitive text
// (compressible) for building fixtures.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed = 1);
std::vector<std::uint8_t> text_bytes(std::size_t n, std::uint32_t seed = 1);

// The fixtures folder of the tests (tests/fixtures), or an empty path when
// it is not there.
fs::path fixtures_dir();

// The threads of this process now (the entries of /proc/self/task).
std::size_t thread_count();

}  // namespace hz::test
