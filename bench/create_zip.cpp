// Creating a ZIP archive of one corpus folder with our engine (deflate at
// level 5, and Zstandard at level 5), beside `zip -r -5` and
// `7zz a -tzip -mx=5`, one run each. Prints wall time and size, and each as a
// ratio of `zip`'s (goal: deflate no slower than zip at equal or smaller
// size).
//
//   bench_create_zip [MiB of corpus, default 96] [tiny files, default 2000]
//
// The corpus is generated: text from a vocabulary with a skewed word
// frequency (most of it), program-like lines, incompressible data and many
// small files. It lives in /dev/shm when there is one (or HZ_BENCH_DIR), so
// that disk writeback does not blur the comparison.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "io/progress.h"
#include "write/create_archive.h"

namespace fs = std::filesystem;

namespace {

using hz::bench::seconds_of;
const auto& shell = hz::bench::shell_or_exit;

void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Text whose word frequencies fall off like a natural language's.
std::string prose(std::mt19937_64& rng, const std::vector<std::string>& words, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 16);
  std::uniform_real_distribution<double> u(0, 1);
  std::size_t line = 0;
  while (out.size() < bytes) {
    double x = u(rng);
    std::size_t i = static_cast<std::size_t>(static_cast<double>(words.size()) * x * x * x);
    out += words[i];
    line += words[i].size() + 1;
    if (line > 72) {
      out += '\n';
      line = 0;
    } else {
      out += ' ';
    }
  }
  return out;
}

std::string code(std::mt19937_64& rng, const std::vector<std::string>& words, std::size_t bytes) {
  static const char* kLines[] = {"  if (%s == nullptr) return %s;\n", "  for (auto& %s : %s) total += %s.size();\n",
                                 "  std::string %s = %s(\"%s\");\n", "  // %s the %s before %s\n"};
  std::string out;
  char buf[256];
  while (out.size() < bytes) {
    const char* f = kLines[rng() % 4];
    auto w = [&] { return words[rng() % 400].c_str(); };
    std::snprintf(buf, sizeof buf, f, w(), w(), w());
    out += buf;
  }
  return out;
}

std::string noise(std::mt19937_64& rng, std::size_t bytes) {
  std::string out(bytes, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

void make_corpus(const fs::path& root, std::uint64_t mib) {
  std::mt19937_64 rng(42);
  std::vector<std::string> words;
  const char* syllables[] = {"ka", "lo", "ren", "ti", "mar", "os", "ve", "un", "sha", "pi", "dor", "e"};
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) w += syllables[rng() % 12];
    words.push_back(w);
  }
  std::uint64_t budget = mib << 20;
  std::uint64_t made = 0;
  for (int i = 0; made < budget; ++i) {
    std::size_t size;
    std::string data;
    fs::path p;
    switch (i % 10) {
      case 0:
        size = 4u << 20, data = noise(rng, size), p = root / "media" / ("clip" + std::to_string(i) + ".bin");
        break;
      case 1:
      case 2:
        size = 600u << 10, data = code(rng, words, size), p = root / "src" / ("mod" + std::to_string(i) + ".cpp");
        break;
      case 3:
        for (int k = 0; k < 40; ++k) {
          std::string small = prose(rng, words, 1000 + rng() % 3000);
          made += small.size();
          write_file(root / "notes" / std::to_string(i) / ("n" + std::to_string(k) + ".txt"), small);
        }
        continue;
      default:
        size = 1500u << 10, data = prose(rng, words, size), p = root / "docs" / ("book" + std::to_string(i) + ".txt");
        break;
    }
    write_file(p, data);
    made += data.size();
  }
}

struct Row {
  const char* name;
  double seconds;
  std::uint64_t size;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 96;
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  if (const char* env = std::getenv("HZ_BENCH_DIR")) base = env;
  fs::path dir = base / ("hz-bench-zip-" + std::to_string(::getpid()));
  fs::path corpus = dir / "corpus";
  make_corpus(corpus, mib);
  std::string q = "'" + dir.string() + "'";

  auto ours = [&](const char* name, bool zstd, std::uint32_t level = 5, const fs::path& source = {}) {
    hz::CompressOptions o;
    o.format = hz::ArchiveFormat::Zip;
    o.level = level;
    o.zip_zstd = zstd;
    fs::path dest = dir / (std::string(name) + ".zip");
    double s = seconds_of([&] {
      auto r = hz::create_archive({source.empty() ? corpus : source}, dest, o, hz::new_progress());
      if (!r) {
        std::fprintf(stderr, "create_archive failed: %s\n", hz::error_message(r.error()).c_str());
        std::exit(1);
      }
    });
    return Row{name, s, fs::file_size(dest)};
  };
  auto tool = [&](const char* name, const std::string& cmd, const char* file) {
    double s = seconds_of([&] { shell("cd " + q + " && " + cmd + " >/dev/null"); });
    return Row{name, s, fs::file_size(dir / file)};
  };

  std::vector<Row> rows;
  rows.push_back(tool("zip -r -5", "zip -q -r -5 info.zip corpus", "info.zip"));
  rows.push_back(ours("ours deflate 5", false));
  rows.push_back(tool("7zz a -tzip -mx=5", "7zz a -tzip -mx=5 sz.zip corpus", "sz.zip"));
  rows.push_back(ours("ours zstd 5", true));

  // Many tiny files at the Zstandard levels with the largest tables: the
  // time should follow the data, not the number of entries.
  fs::path tiny = dir / "tiny";
  const int kTinyFiles = argc > 2 ? std::atoi(argv[2]) : 2000;
  for (int i = 0; i < kTinyFiles; ++i)
    write_file(tiny / ("t" + std::to_string(i) + ".txt"), std::to_string(i) + " tiny\n");
  Row tiny_zstd = ours("tiny zstd 9", true, 9, tiny);
  Row tiny_deflate = ours("tiny deflate 9", false, 9, tiny);

  std::uint64_t input = 0;
  for (const auto& e : fs::recursive_directory_iterator(corpus))
    if (e.is_regular_file()) input += e.file_size();
  std::printf("corpus %.1f MiB\n", static_cast<double>(input) / (1 << 20));
  std::printf("%-20s %9s %12s %10s %10s\n", "", "seconds", "bytes", "time/zip", "size/zip");
  for (const auto& r : rows)
    std::printf("%-20s %9.3f %12llu %10.2f %10.3f\n", r.name, r.seconds, static_cast<unsigned long long>(r.size),
                r.seconds / rows[0].seconds, static_cast<double>(r.size) / static_cast<double>(rows[0].size));
  std::printf("%d tiny files: zstd 9 %.3f s (%.2f ms an entry), deflate 9 %.3f s, ratio %.2f\n", kTinyFiles,
              tiny_zstd.seconds, tiny_zstd.seconds * 1000 / kTinyFiles, tiny_deflate.seconds,
              tiny_zstd.seconds / tiny_deflate.seconds);
  fs::remove_all(dir);
  return 0;
}
