#include "commands/allocator.h"

#include <malloc.h>

// Under a sanitizer malloc is the sanitizer's own, and glibc's settings mean
// nothing to it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HZ_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define HZ_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace hz::app {

namespace {

// A decoder frees blocks and takes them again for every piece it decodes
// (an xz block's output of up to 24 MiB, bzip2's 3.6 MB work array). Blocks
// below the mmap threshold are reused from the arenas; mapping them anew,
// or trimming an arena's top between two pieces, would cost a page fault
// for every page of every piece. Fixed, the threshold no longer climbs to
// the largest block freed so far, which is what let the arenas grow from job
// to job; what they hold free when a job ends goes back then.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 64 << 20;

// Every thread shares the one arena. glibc would give each new thread an
// arena of its own, up to eight for each processor, and keep the free top of
// each one (up to the trim threshold) when a job ends, where malloc_trim does
// not reach; and what a job's threads freed in one arena was out of reach of
// the next job's threads in another, so that peaks climbed with the number
// of arenas the jobs had touched. In the one arena, all that was freed is
// there for the next block and goes back when the job ends. The threads that
// allocate a lot (the decoders and encoders) take blocks of many KiB at a
// time, and small blocks come from each thread's own cache without the lock.
constexpr int kArenas = 1;

}  // namespace

void tune_allocator() {
#ifndef HZ_SANITIZER_ALLOCATOR
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

void release_free_memory() {
#ifndef HZ_SANITIZER_ALLOCATOR
  malloc_trim(0);
#endif
}

}  // namespace hz::app
