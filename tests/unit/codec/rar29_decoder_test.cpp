// The RAR 2.9 decoder on streams written here bit by bit: LZ tables, the
// match kinds, the end-of-entry marks that carry a solid stream into the
// next entry (with and without new tables), and damaged or cut streams.
// Real archives (PPMd, the x86 filter, solid archives) are in the RAR tests.
#include "codec/rar29_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/rar29_filters.h"

namespace hz::codec {
namespace {

// Most significant bit first, as the format reads them.
class Bits {
 public:
  Bits& put(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      if (bit_ == 0) bytes_.push_back(0);
      if (value >> i & 1) bytes_.back() |= std::uint8_t(0x80 >> bit_);
      bit_ = (bit_ + 1) & 7;
    }
    return *this;
  }
  std::vector<std::uint8_t> done() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  unsigned bit_ = 0;
};

// Fresh tables: every main symbol 9 bits (its code is its number), every
// distance slot 6 bits, low distances and repeat lengths 5 bits. The
// bit-length code gives lengths 5, 6 and 9 two bits each: 00, 01, 10.
void fresh_tables(Bits& b) {
  b.put(0, 1).put(0, 1);  // LZ, old lengths cleared
  for (unsigned sym = 0; sym < 20; ++sym) b.put(sym == 5 || sym == 6 || sym == 9 ? 2 : 0, 4);
  for (int i = 0; i < 299; ++i) b.put(2, 2);
  for (int i = 0; i < 60; ++i) b.put(1, 2);
  for (int i = 0; i < 17 + 28; ++i) b.put(0, 2);
}

// The same lengths again, as changes (all zero) to the old ones.
void kept_tables(Bits& b) {
  b.put(0, 1).put(1, 1);                                               // LZ, old lengths kept
  for (unsigned sym = 0; sym < 20; ++sym) b.put(sym == 0 ? 1 : 0, 4);  // one code, "0": add nothing
  for (int i = 0; i < 404; ++i) b.put(0, 1);
}

void literal(Bits& b, char c) { b.put(std::uint8_t(c), 9); }
// A match of length 3..10 and distance 1..4 (length and distance slots
// without extra bits).
void match(Bits& b, unsigned length, unsigned distance) { b.put(271 + length - 3, 9).put(distance - 1, 6); }
void end_of_entry(Bits& b, bool new_tables) { b.put(256, 9).put(0, 1).put(new_tables ? 1 : 0, 1); }

struct Decoded {
  bool ok;
  std::string data;
  IoErrorKind kind = IoErrorKind::Other;
};

Decoded run(Rar29Decoder& d, const std::vector<std::uint8_t>& packed, std::uint64_t size, bool solid) {
  MemoryReader in(packed);
  std::vector<std::uint8_t> out;
  VectorWriter w(out);
  auto r = d.decode(in, size, solid, w);
  return {bool(r), std::string(out.begin(), out.end()), r ? IoErrorKind::Other : r.error().kind};
}

TEST(Rar29Decoder, LiteralsMatchesAndRepeats) {
  Bits b;
  fresh_tables(b);
  for (char c : std::string("abc")) literal(b, c);
  match(b, 3, 3);  // abc
  b.put(258, 9);   // the last match again: abc
  literal(b, 'd');
  b.put(259, 9).put(0, 5);  // distance of the last match (3), length 2: bc
  b.put(263, 9).put(0, 2);  // short match: length 2, distance 1: cc
  end_of_entry(b, false);
  Rar29Decoder d;
  auto r = run(d, b.done(), 14, false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data, "abcabcabcdbccc");
}

TEST(Rar29Decoder, SolidEntriesContinueWindowAndTables) {
  Bits first, second, third;
  fresh_tables(first);
  for (char c : std::string("xyz")) literal(first, c);
  end_of_entry(first, false);  // the next entry goes on with these tables
  match(second, 3, 3);         // from the window the first entry left
  literal(second, '!');
  end_of_entry(second, true);  // the next entry starts with tables
  kept_tables(third);
  match(third, 4, 4);
  end_of_entry(third, false);

  Rar29Decoder d;
  auto a = run(d, first.done(), 3, false);
  auto b = run(d, second.done(), 4, true);
  auto c = run(d, third.done(), 4, true);
  ASSERT_TRUE(a.ok && b.ok && c.ok);
  EXPECT_EQ(a.data + "|" + b.data + "|" + c.data, "xyz|xyz!|xyz!");

  // Without the entries before, the second one has nothing to go on: it
  // starts afresh, reading its first bits as tables, and cannot give its
  // size; continuing after a failure is refused.
  Rar29Decoder lone;
  EXPECT_FALSE(run(lone, second.done(), 4, false).ok);
  EXPECT_FALSE(run(lone, third.done(), 4, true).ok);
}

// The longest distance the format can code is the whole 4 MiB window: the
// match reads the position it writes (still zero here), not memory beside it.
TEST(Rar29Decoder, MatchFromAWholeWindowBack) {
  Bits b;
  fresh_tables(b);
  literal(b, 'a');
  b.put(271, 9).put(59, 6).put(0x3FFF, 14).put(15, 5);  // length 3 (+2 this far back), distance 4 MiB
  literal(b, 'b');
  end_of_entry(b, false);
  Rar29Decoder d;
  auto r = run(d, b.done(), 7, false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data, std::string("a\0\0\0\0\0b", 7));
}

TEST(Rar29Decoder, OutputStopsAtTheDeclaredSize) {
  Bits b;
  fresh_tables(b);
  for (char c : std::string("hello")) literal(b, c);
  end_of_entry(b, false);
  Rar29Decoder d;
  auto r = run(d, b.done(), 3, false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "hel");
}

TEST(Rar29Decoder, CutAndEmptyStreamsAreDataErrors) {
  Bits b;
  fresh_tables(b);
  for (char c : std::string("some text that is cut short")) literal(b, c);
  auto whole = b.done();
  Rar29Decoder d;
  for (std::size_t keep : {std::size_t{0}, std::size_t{3}, whole.size() / 2, whole.size()}) {
    SCOPED_TRACE(keep);
    std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    auto r = run(d, part, 1000, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.kind, IoErrorKind::InvalidData);
  }
}

TEST(Rar29Decoder, CancelIsAnswered) {
  Bits b;
  fresh_tables(b);
  literal(b, 'a');
  for (int i = 0; i < 20000; ++i) b.put(278, 9).put(0, 6);  // length 10, distance 1
  end_of_entry(b, false);
  MemoryReader in(b.done());
  NullWriter out;
  Rar29Decoder d;
  auto r = d.decode(in, 200001, false, out, [] { return true; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancel());
}

// Filters undo what the packer did before compressing; here the packer's
// side is written out plainly and each filter must give the bytes back.
TEST(Rar29Filters, DeltaAndX86UndoThePackersTransform) {
  std::vector<std::uint8_t> vm(kRar29VmSize + 4);
  // Delta, 3 channels: the packer stores each channel's bytes as negated
  // differences, channel after channel.
  std::vector<std::uint8_t> plain(300);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t(i * 7 + (i % 3) * 50);
  std::size_t at = 0;
  for (std::size_t ch = 0; ch < 3; ++ch) {
    std::uint8_t prev = 0;
    for (std::size_t i = ch; i < plain.size(); i += 3) {
      vm[at++] = std::uint8_t(prev - plain[i]);
      prev = plain[i];
    }
  }
  std::uint32_t r[7] = {3, 0, 0, 0, 300, 0, 0};
  auto out = run_rar29_filter(Rar29Filter::Delta, vm, r);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::vector<std::uint8_t>(vm.begin() + out->offset, vm.begin() + out->offset + out->size), plain);

  // x86: the packer turned the relative target of a CALL at file offset
  // 1000 + 1 into an absolute one; the filter turns it back.
  std::vector<std::uint8_t> code = {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90, 0x90};
  std::vector<std::uint8_t> packed = code;
  std::uint32_t absolute = 0x10 + 1000 + 2;
  for (int i = 0; i < 4; ++i) packed[2 + i] = std::uint8_t(absolute >> (8 * i));
  std::copy(packed.begin(), packed.end(), vm.begin());
  std::uint32_t rx[7] = {0, 0, 0, 0, std::uint32_t(code.size()), 0, 1000};
  out = run_rar29_filter(Rar29Filter::E8, vm, rx);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::vector<std::uint8_t>(vm.begin(), vm.begin() + out->size), code);

  // Registers that make no sense are refused, not run.
  std::uint32_t bad[7] = {0, 0, 0, 0, 300, 0, 0};
  EXPECT_FALSE(run_rar29_filter(Rar29Filter::Delta, vm, bad));
  std::uint32_t huge[7] = {3, 0, 0, 0, kRar29VmSize, 0, 0};
  EXPECT_FALSE(run_rar29_filter(Rar29Filter::Rgb, vm, huge));
}

}  // namespace
}  // namespace hz::codec
