#include "io/progress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace hz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A reader over memory that counts its reads and can fail on demand.
class ScriptedReader final : public SeekableReader {
 public:
  explicit ScriptedReader(Bytes data) : inner_(std::move(data)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    ++reads;
    sizes.push_back(buf.size());
    if (fail_next) {
      IoError e = *fail_next;
      fail_next.reset();
      return unexpected(std::move(e));
    }
    return inner_.read(buf);
  }
  IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override { return inner_.seek(whence, offset); }
  int reads = 0;
  std::vector<std::size_t> sizes;
  std::optional<IoError> fail_next;

 private:
  MemoryReader inner_;
};

Bytes bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

TEST(Progress, FreshRecordAndCurrentItem) {
  auto p = new_progress();
  auto s = progress_snapshot(*p);
  EXPECT_EQ(s.current, "");
  EXPECT_EQ(s.done, 0u);
  EXPECT_EQ(s.total, 0u);
  EXPECT_FALSE(p->cancelled());
  set_current_item(*p, "a long name/with folders.txt");
  set_current_item(*p, "b");
  p->set_total(10);
  p->add_done(3);
  s = progress_snapshot(*p);
  EXPECT_EQ(s.current, "b");
  EXPECT_EQ(s.done, 3u);
  EXPECT_EQ(s.total, 10u);
}

TEST(Progress, PoisonedLockKeepsCountersOnly) {
  auto p = new_progress();
  set_current_item(*p, "before");
  p->add_done(7);
  p->poisoned = true;
  set_current_item(*p, "after");
  auto s = progress_snapshot(*p);
  EXPECT_EQ(s.current, "");
  EXPECT_EQ(s.done, 7u);
  p->poisoned = false;
  EXPECT_EQ(progress_snapshot(*p).current, "before");
}

TEST(CountingRead, CountsSuccessfulReadsOnly) {
  auto p = new_progress();
  auto inner = std::make_unique<ScriptedReader>(bytes(100));
  auto* raw = inner.get();
  CountingRead r(std::move(inner), p);
  Bytes buf(60);
  EXPECT_EQ(*r.read(buf), 60u);
  EXPECT_EQ(p->done, 60u);
  raw->fail_next = IoError::from_errno(EIO);
  auto failed = r.read(buf);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Input/output error (os error 5)");  // passed on unchanged
  EXPECT_EQ(p->done, 60u);
  EXPECT_EQ(*r.read(buf), 40u);
  EXPECT_EQ(*r.read(buf), 0u);
  EXPECT_EQ(p->done, 100u);
  // A move neither reads nor counts.
  EXPECT_EQ(*r.seek(SeekFrom::Start, 10), 10u);
  EXPECT_EQ(p->done, 100u);
  EXPECT_EQ(raw->reads, 4);
}

TEST(CountingRead, CancelFailsBeforeReading) {
  auto p = new_progress();
  auto inner = std::make_unique<ScriptedReader>(bytes(100));
  auto* raw = inner.get();
  CountingRead r(std::move(inner), p);
  p->cancel = true;
  Bytes buf(10);
  auto got = r.read(buf);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_cancel());
  EXPECT_EQ(got.error().text(), "cancelled");
  EXPECT_NE(got.error().kind, IoErrorKind::Interrupted);
  EXPECT_EQ(raw->reads, 0);
  EXPECT_EQ(p->done, 0u);
}

TEST(CountingBufferedRead, BufferAndDirectReads) {
  auto p = new_progress();
  auto inner = std::make_unique<ScriptedReader>(bytes(100));
  auto* raw = inner.get();
  CountingBufferedRead r(std::move(inner), p, 16);
  Bytes buf(40);
  // Small reads are served from one fill of the buffer; done counts what the
  // caller got, not what the buffer holds.
  EXPECT_EQ(*r.read(std::span(buf).first(5)), 5u);
  EXPECT_EQ(p->done, 5u);
  EXPECT_EQ(*r.read(std::span(buf).first(40)), 11u);  // the rest of the buffer only
  EXPECT_EQ(p->done, 16u);
  EXPECT_EQ(raw->reads, 1);
  // With the buffer empty, a read at least as long as the buffer goes straight to the file.
  EXPECT_EQ(*r.read(std::span(buf).first(40)), 40u);
  EXPECT_EQ(raw->sizes.back(), 40u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes(100).begin() + 16));
  EXPECT_EQ(p->done, 56u);
  // The cancel check comes first, even with bytes waiting in the buffer.
  EXPECT_EQ(*r.read(std::span(buf).first(1)), 1u);
  p->cancel = true;
  auto cancelled = r.read(std::span(buf).first(1));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancel());
  EXPECT_EQ(p->done, 57u);
}

TEST(CountingBufferedRead, BrokenPipeEndsTheDataOtherFailuresPass) {
  const struct {
    IoError failure;
    bool is_end;
  } cases[] = {{IoError::from_errno(EPIPE), true}, {IoError::from_errno(EIO), false}};
  for (const auto& c : cases) {
    auto p = new_progress();
    auto inner = std::make_unique<ScriptedReader>(bytes(10));
    inner->fail_next = c.failure;
    CountingBufferedRead r(std::move(inner), p, 4);
    Bytes buf(2);
    auto got = r.read(buf);
    if (c.is_end) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, 0u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().os_code, c.failure.os_code);
    }
    EXPECT_EQ(p->done, 0u);
  }
}

TEST(CountingTakeRead, LimitCountAndCancel) {
  auto p = new_progress();
  auto inner = std::make_unique<ScriptedReader>(bytes(100));
  auto* raw = inner.get();
  CountingRead counted(std::move(inner), p);
  CountingTakeRead take(counted, 30);
  Bytes buf(25);
  EXPECT_EQ(*take.read(buf), 25u);
  EXPECT_EQ(*take.read(buf), 5u);  // the limit, not the buffer
  EXPECT_EQ(raw->sizes.back(), 5u);
  EXPECT_EQ(p->done, 30u);  // counted once, here, not again by the counting reader
  // At the end of the view no flag is looked at.
  p->cancel = true;
  EXPECT_EQ(*take.read(buf), 0u);
  CountingTakeRead more(counted, 10);
  auto got = more.read(buf);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_cancel());
  EXPECT_EQ(more.remaining(), 10u);
  EXPECT_EQ(p->done, 30u);
}

// Every loop over reads stops at the first cancel failure and passes it on;
// none retries it.
TEST(CancelFailure, LoopsDoNotRetry) {
  using Loop = std::function<IoError(Reader&)>;
  const std::pair<const char*, Loop> loops[] = {
      {"read_full",
       [](Reader& r) {
         Bytes b(1000);
         return read_full(r, b).error();
       }},
      {"read_exact",
       [](Reader& r) {
         Bytes b(1000);
         return read_exact(r, b).error();
       }},
      {"read_to_end",
       [](Reader& r) {
         Bytes b;
         return read_to_end(r, b).error();
       }},
      {"copy_stream",
       [](Reader& r) {
         NullWriter w;
         return copy_stream(r, w, 16).error();
       }},
      {"skip_bytes", [](Reader& r) { return skip_bytes(r, 1000).error(); }},
  };
  for (const auto& [name, loop] : loops) {
    auto p = new_progress();
    auto inner = std::make_unique<ScriptedReader>(bytes(1000));
    auto* raw = inner.get();
    CountingRead counted(std::move(inner), p);
    // The flag goes up after the first 16 bytes have been read.
    struct Tripwire final : Reader {
      CountingRead& in;
      Progress& progress;
      int calls = 0;
      Tripwire(CountingRead& i, Progress& p) : in(i), progress(p) {}
      IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        if (++calls == 2) progress.cancel = true;
        return in.read(buf.first(std::min<std::size_t>(buf.size(), 16)));
      }
    } tripwire(counted, *p);
    IoError e = loop(tripwire);
    EXPECT_TRUE(e.is_cancel()) << name;
    EXPECT_EQ(tripwire.calls, 2) << name;
    EXPECT_EQ(raw->reads, 1) << name;
    EXPECT_EQ(p->done, 16u) << name;
  }
}

}  // namespace
}  // namespace hz
