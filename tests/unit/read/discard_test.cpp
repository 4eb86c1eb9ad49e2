#include <gtest/gtest.h>

#include "read/entry_walker.h"
#include "test_support.h"

namespace hz {
namespace {

// A reader that never ends and never touches a counting reader: only the
// discarding loop's own look at the flag can stop it.
class Endless final : public Reader {
 public:
  explicit Endless(Progress& progress) : progress_(progress) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (++reads_ == 3) progress_.cancel = true;
    return buf.size();
  }
  int reads() const { return reads_; }

 private:
  Progress& progress_;
  int reads_ = 0;
};

TEST(DiscardAll, StopsAtTheCancelFlag) {
  auto progress = new_progress();
  Endless endless(*progress);
  auto r = discard_all(endless, *progress);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancel());
  EXPECT_EQ(endless.reads(), 3);
}

}  // namespace
}  // namespace hz
