/*
 * Shared POSIX test helpers built mostly on run, which hands a command line to popen's shell, so
 * callers wrap every argument in sh_quote. On top of it sit a self-removing temporary folder, tool
 * detection, and a retry loop that makes zip archives whose check rejects a chosen wrong password.
 * The file also holds plain file reads and writes, seeded data generators, the fixtures folder
 * lookup and a count of the process's threads.
 */
#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace hz::test {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "hz-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is passed.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing.
  fs::remove_all(path_, ec);
  if (ec) {
    // Tests may leave folders without write permission behind.
    run("chmod -R u+rwx " + sh_quote(path_.string()) + " 2>/dev/null");
    fs::remove_all(path_, ec);
  }
}

CommandResult run(const std::string& command_line) {
  CommandResult r;
  // "exec 2>&1" merges standard error into the captured output.
  FILE* p = popen(("exec 2>&1; " + command_line).c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  int st = pclose(p);
  // A command ended by a signal reports -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string sh_quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool have_tool(const std::string& name) { return run("command -v " + sh_quote(name) + " >/dev/null").status == 0; }

bool zip_with_password(const fs::path& dir, const fs::path& archive, const std::string& password,
                       const std::vector<std::string>& files, const std::string& wrong) {
  std::string names;
  for (const auto& f : files) names += " " + sh_quote(f);
  // A wrong password can pass the one-byte check of traditional encryption. So the archive is
  // rebuilt, up to 20 times, until unzip turns the wrong password away for every file.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    fs::remove(archive, ec);
    if (run("cd " + sh_quote(dir.string()) + " && zip -q -P " + sh_quote(password) + " " + sh_quote(archive.string()) +
            names)
            .status != 0)
      return false;
    std::string out = run("unzip -t -P " + sh_quote(wrong) + " " + sh_quote(archive.string())).output;
    std::size_t turned_away = 0;
    // Counts one "incorrect password" line per refused file.
    for (std::size_t at = 0; (at = out.find("incorrect password\n", at)) != std::string::npos; ++at) ++turned_away;
    if (turned_away == files.size()) return true;
  }
  return false;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& data) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file yields an empty vector.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& path) {
  auto b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  // Only the low 8 bits of each 32-bit output are kept.
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

std::vector<std::uint8_t> text_bytes(std::size_t n, std::uint32_t seed) {
  static const char* words[] = {"archive ", "entry ", "folder ", "stream ", "block ", "the ", "of ", "data\n"};
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out;
  out.reserve(n);
  while (out.size() < n) {
    // Picks one of the eight words. The last word is cut off so the result is exactly n bytes
    // long.
    const char* w = words[rng() % 8];
    for (const char* c = w; *c && out.size() < n; ++c) out.push_back(static_cast<std::uint8_t>(*c));
  }
  return out;
}

fs::path fixtures_dir() {
  for (fs::path base : {fs::path(HZ_SOURCE_DIR) / "tests" / "fixtures"}) {
    std::error_code ec;
    if (fs::is_directory(base, ec)) return fs::canonical(base, ec);
  }
  return {};
}

std::size_t thread_count() {
  std::size_t n = 0;
  // On Linux, each entry in /proc/self/task is one thread of this process.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace hz::test
