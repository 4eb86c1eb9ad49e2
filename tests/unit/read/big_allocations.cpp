/*
 * Counts the calling thread's heap allocations of at least a given size while a BigAllocations
 * object is alive, by replacing global operator new and delete. The constructor sets the threshold
 * and zeroes the count, and the destructor sets the threshold back to 0, which stops counting.
 * Sanitizer builds leave the replacements out and available() reports false.
 */
#include "big_allocations.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HZ_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HZ_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef HZ_COUNT_ALLOCATIONS
#define HZ_COUNT_ALLOCATIONS 1
#endif

namespace {

// Thread-local, so other threads neither count nor disturb this count. A nested BigAllocations
// resets the outer count, and its destructor stops counting for both.
thread_local std::size_t threshold = 0;  // 0: not counting
thread_local std::size_t counted = 0;

}  // namespace

namespace hz::test {

BigAllocations::BigAllocations(std::size_t at_least) {
  threshold = at_least;
  counted = 0;
}
BigAllocations::~BigAllocations() { threshold = 0; }
std::size_t BigAllocations::count() const { return counted; }
bool BigAllocations::available() { return HZ_COUNT_ALLOCATIONS; }

}  // namespace hz::test

#if HZ_COUNT_ALLOCATIONS
namespace {

void* allocate(std::size_t n) {
  if (threshold != 0 && n >= threshold) ++counted;
  // A zero-size request still asks malloc for one byte, so new of size 0 does not get a null
  // pointer and throw.
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
