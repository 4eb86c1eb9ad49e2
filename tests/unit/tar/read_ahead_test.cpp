// Reading ahead on a thread: the bytes come in order and the input's failure
// where it happened in the stream, whether the input is read on the caller's
// thread (a small input) or on the reader's own, in any piece size.
#include "tar/read_ahead.h"

#include <gtest/gtest.h>

#include "tar_fixture.h"
#include "test_support.h"

namespace hz::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes counting_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

// Everything read until the end or the failure, through next_block or read().
struct Got {
  Bytes bytes;
  std::optional<IoError> failure;
};

Got read_through(ReadAhead& ahead, bool by_blocks, std::size_t read_size) {
  Got got;
  for (;;) {
    if (by_blocks) {
      auto block = ahead.next_block();
      if (!block) {
        got.failure = block.error();
        return got;
      }
      if (block->empty()) return got;
      got.bytes.insert(got.bytes.end(), block->begin(), block->end());
    } else {
      Bytes buf(read_size);
      auto n = ahead.read(buf);
      if (!n) {
        got.failure = n.error();
        return got;
      }
      if (*n == 0) return got;
      got.bytes.insert(got.bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }
}

TEST(ReadAhead, GivesTheInputInOrderAndItsFailureWhereItHappened) {
  struct Case {
    const char* name;
    std::size_t size;     // bytes of input
    std::size_t piece;    // the input's largest read
    std::size_t fail_at;  // SIZE_MAX: no failure
  };
  // Pieces of 1000 bytes, the first four read on the caller's thread.
  const Case cases[] = {
      {"empty", 0, SIZE_MAX, SIZE_MAX},
      {"smaller than a piece", 700, SIZE_MAX, SIZE_MAX},
      {"exactly four pieces", 4000, SIZE_MAX, SIZE_MAX},
      {"many pieces, whole reads", 23456, SIZE_MAX, SIZE_MAX},
      {"many pieces, reads of 7 bytes", 23456, 7, SIZE_MAX},
      {"failure at the start", 23456, SIZE_MAX, 0},
      {"failure before the thread", 23456, 300, 2500},
      {"failure on a piece boundary", 23456, SIZE_MAX, 9000},
      {"failure inside a piece, on the thread", 23456, 64, 12345},
      {"failure right at the end", 23456, SIZE_MAX, 23456},
  };
  for (const auto& c : cases) {
    for (bool by_blocks : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (by_blocks ? " / blocks" : " / reads"));
      const Bytes data = counting_bytes(c.size);
      auto input = std::make_unique<PieceReader>(data, c.piece, c.fail_at, IoError::cancelled());
      PieceReader* seen = input.get();
      Got got;
      {
        ReadAhead ahead(std::move(input), 1000, 3);
        got = read_through(ahead, by_blocks, 333);
        // Once failed or ended, it stays so.
        auto again = ahead.next_block();
        if (got.failure) {
          ASSERT_FALSE(again);
          EXPECT_TRUE(again.error().is_cancel());
        } else {
          ASSERT_TRUE(again);
          EXPECT_TRUE(again->empty());
        }
        EXPECT_EQ(seen->reads_after_failure, 0);
      }
      std::size_t good = std::min(c.size, c.fail_at);
      EXPECT_EQ(got.bytes, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(good)));
      ASSERT_EQ(got.failure.has_value(), c.fail_at <= c.size);
      if (got.failure) {
        EXPECT_TRUE(got.failure->is_cancel());
      }
    }
  }
}

// Dropped part way, with the thread waiting for room or reading: nothing hangs.
TEST(ReadAhead, CanBeDroppedAtAnyPoint) {
  const Bytes data = counting_bytes(50000);
  for (std::size_t taken : {0, 1, 4, 5, 9, 30}) {
    SCOPED_TRACE(taken);
    ReadAhead ahead(std::make_unique<PieceReader>(data, 100), 1000, 2);
    for (std::size_t i = 0; i < taken; ++i) ASSERT_TRUE(ahead.next_block());
  }
}

}  // namespace
}  // namespace hz::test
