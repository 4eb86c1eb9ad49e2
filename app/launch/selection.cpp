/*
 * Recovers a multi-file selection. run_selection_script spawns the script through posix_spawnp
 * with the clicked path in its environment. drain collects standard output and discards error
 * output under a time limit. selection_from_output splits the text into trimmed lines and keeps
 * them only when they include the clicked path. explorer_selection ties these together and falls
 * back to the clicked path alone when the script cannot run or runs too long.
 */
#include "launch/selection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "utf8.h"

extern char** environ;

namespace hz::app {

namespace {

// The Unicode white-space characters, UTF-8 encoded.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Well-formed text only: a character's encoding never starts or ends inside
// another's, so matching whole encodings at the ends is exact.
std::string_view trim_white_space(std::string_view s) {
  // Repeats until a full pass removes nothing, so mixed runs, such as a space then a tab at either
  // end, are all stripped.
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (auto ws : kWhiteSpace) {
      if (s.starts_with(ws)) {
        s.remove_prefix(ws.size());
        again = true;
      }
      if (s.ends_with(ws)) {
        s.remove_suffix(ws.size());
        again = true;
      }
    }
  }
  return s;
}

// Only A to Z are folded; other bytes, non-ASCII letters among them, must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    // O_CLOEXEC keeps these ends out of the child, except where dup2 places them on descriptors 1
    // and 2.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  // Closes whichever ends are still open; an end set to -1 has already been closed elsewhere.
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

// Reads both pipes until both end or the time limit passes. True when they
// ended in time.
bool drain(int out_fd, int err_fd, std::string& out) {
  auto deadline = std::chrono::steady_clock::now() + SELECTION_TIME_LIMIT;
  // Both pipes must reach end of file. Error output is read and thrown away so the child cannot
  // block on a full pipe.
  std::array<pollfd, 2> fds = {{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<char, 16384> buf;
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed on each pass, so interrupts and partial reads cannot
    // stretch the overall limit.
    if (left.count() <= 0) return false;
    int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      // A read of 0 is end of file. A failed read is handled the same way and closes that pipe.
      if (got <= 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open_count;
      } else if (i == 0) {
        out.append(buf.data(), static_cast<std::size_t>(got));
      }
    }
  }
  return true;
}

}  // namespace

// Bytes are made valid UTF-8 first. Lines are split on "\n" and trimmed, which also removes "\r",
// and empty ones are dropped. With two output lines "C:\a.zip" and "C:\b.zip" and a clicked path
// of "c:\A.ZIP", the clicked path matches the first line, so both lines are returned.
std::vector<std::string> selection_from_output(const std::string& clicked, std::string_view output) {
  std::string text = lossy_utf8(output);
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = trim_white_space(rest.substr(0, end));
    if (!line.empty()) lines.emplace_back(line);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  bool holds_clicked = false;
  for (const auto& line : lines) holds_clicked = holds_clicked || equal_ignoring_ascii_case(line, clicked);
  // A single line, even one that is the clicked path, falls back to the clicked path alone.
  if (lines.size() >= 2 && holds_clicked) return lines;
  return {clicked};
}

std::optional<std::string> run_selection_script(const std::string& clicked) {
  Pipe out, err;
  if (!out.open() || !err.open()) return std::nullopt;

  // Any inherited entry with the same name is dropped, so the child sees exactly one value.
  std::string clicked_entry = std::string(SELECTION_CLICKED_VAR) + "=" + clicked;
  std::string prefix = std::string(SELECTION_CLICKED_VAR) + "=";
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with(prefix)) env.push_back(*e);
  // env points into environ and into clicked_entry, both of which must stay alive until
  // posix_spawnp returns.
  env.push_back(clicked_entry.data());
  env.push_back(nullptr);

  std::string program(SELECTION_PROGRAM), script(SELECTION_SCRIPT);
  std::array<std::string, 6> fixed = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                      "Bypass",     "-Command",        script};
  std::vector<char*> argv{program.data()};
  for (auto& a : fixed) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so the script cannot wait on the parent's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  // The parent's write ends must be closed, or the pipes never reach end of file and drain waits
  // out the whole limit.
  close(out.write);
  close(err.write);
  out.write = err.write = -1;

  std::string captured;
  bool in_time = drain(out.read, err.read, captured);
  // The child is waited for in both cases, and killed first when it runs late, so it does not
  // linger as a zombie.
  if (!in_time) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!in_time) return std::nullopt;
  return captured;
}

std::vector<std::string> explorer_selection(const std::string& clicked) {
  auto output = run_selection_script(clicked);
  if (!output) return {clicked};
  return selection_from_output(clicked, *output);
}

}  // namespace hz::app
