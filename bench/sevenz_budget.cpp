// 7z creation under the memory budget: peak memory and time at levels 1, 5
// and 9 with a budget of 2 GiB beside the default (a quarter of physical
// memory), over a corpus of mixed files made here.
//
//   bench_sevenz_budget [MiB]   corpus size, default 300
//
// Each archive is written in a child process of its own; its peak is that
// process's resident high-water mark. Also whether both archives are the
// same bytes (the corpus is read once first: the archive keeps access times). Goal: at level 9, a peak under 2 GiB with
// the 2 GiB budget.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "io/file.h"
#include "write/create_archive.h"
#include "write/sevenz_create.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

hz::bench::ChildRun write_archive(const fs::path& corpus, const fs::path& dest, std::uint32_t level,
                                  std::optional<std::uint64_t> budget) {
  return hz::bench::run_in_child([&] {
    hz::override_7z_memory_budget(budget);
    hz::CompressOptions o;
    o.format = hz::ArchiveFormat::SevenZ;
    o.level = level;
    o.threads = 0;
    return hz::create_archive({corpus}, dest, o, hz::new_progress()) ? 0 : 1;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300;
  hz::bench::Scratch scratch;
  const fs::path corpus = scratch.path / "corpus";
  hz::bench::make_mixed_corpus(corpus, mib << 20);
  // The archive keeps access times: one read now, so that both runs see the
  // same ones.
  hz::bench::shell_or_exit("cat " + hz::bench::quote(corpus) + "/d*/*.dat > /dev/null");
  std::printf("corpus %llu MiB, default budget %.1f GiB\n", static_cast<unsigned long long>(mib),
              static_cast<double>(hz::default_7z_memory_budget()) / static_cast<double>(kGiB));
  for (std::uint32_t level : {1u, 5u, 9u}) {
    const fs::path a = scratch.path / "default.7z";
    const fs::path b = scratch.path / "budget.7z";
    const auto def = write_archive(corpus, a, level, std::nullopt);
    const auto small = write_archive(corpus, b, level, 2 * kGiB);
    const bool same = std::system(("cmp -s " + hz::bench::quote(a) + " " + hz::bench::quote(b)).c_str()) == 0;
    std::printf("level %u: default %.1f s, peak %.0f MiB%s | 2 GiB budget %.1f s, peak %.0f MiB%s | %s\n", level,
                def.seconds, def.peak_mib, def.ok ? "" : " (FAILED)", small.seconds, small.peak_mib,
                small.ok ? "" : " (FAILED)", same ? "same bytes" : "BYTES DIFFER");
  }
  return 0;
}
