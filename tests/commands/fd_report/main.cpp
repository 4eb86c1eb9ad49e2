// Stands in for an installer in the update tests: writes the name it was
// started with (its last argument) and every descriptor it holds, one
// "<number> <target>" line each, to the file named by HZ_FD_REPORT. The file
// appears whole (written beside it, then renamed).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* report = std::getenv("HZ_FD_REPORT");
  if (!report || argc < 1) return 2;
  std::string text = std::string(argv[argc - 1]) + "\n";
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 3;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(dir)) continue;
    char target[4096];
    ssize_t n = ::readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
    text += std::string(e->d_name) + " " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
  }
  ::closedir(dir);
  const std::string partial = std::string(report) + ".tmp";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (!out) return 4;
  std::fputs(text.c_str(), out);
  if (std::fclose(out) != 0) return 5;
  return std::rename(partial.c_str(), report) == 0 ? 0 : 6;
}
