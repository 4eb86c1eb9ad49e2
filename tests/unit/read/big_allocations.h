// Counts the large allocations made through operator new on the calling
// thread while a BigAllocations object lives there.
//
//   BigAllocations big(128 * 1024);
//   ... code under test ...
//   EXPECT_EQ(big.count(), 0);
//
// The count needs this binary's own operator new, which a sanitizer build
// replaces with its own: there `available()` is false.
#pragma once

#include <cstddef>

namespace hz::test {

class BigAllocations {
 public:
  explicit BigAllocations(std::size_t at_least);
  ~BigAllocations();
  BigAllocations(const BigAllocations&) = delete;
  BigAllocations& operator=(const BigAllocations&) = delete;
  std::size_t count() const;
  static bool available();
};

}  // namespace hz::test
