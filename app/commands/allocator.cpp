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

}  // namespace

void tune_allocator() {
#ifndef HZ_SANITIZER_ALLOCATOR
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
