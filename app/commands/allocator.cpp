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

// Below the mmap threshold stay the blocks a decoder frees and takes again
// for every piece (bzip2's 3.6 MB work array among them); mapping those anew
// each time costs a fault per page. The trim threshold is above what one
// such piece frees at once, so that an arena does not hand its top back
// between two pieces either.
constexpr int kMmapThreshold = 4 << 20;
constexpr int kTrimThreshold = 8 << 20;

}  // namespace

void tune_allocator() {
#ifndef HZ_SANITIZER_ALLOCATOR
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

}  // namespace hz::app
