// The RAR 2.9 (RAR 3.x) decoder: one stream that switches between two
// coders, LZ with Huffman tables and PPMd, plus filters that post-process
// stretches of the output (x86 call addresses, delta, RGB and audio).
//
// The window. Output is built in a 4 MiB ring (the format's largest
// dictionary) mapped lazily, so a small entry touches only the pages it
// uses. ptr_ is where the next byte goes, wr_ how far it has been written
// out; a solid entry continues in the ring of the entry before, which is why
// the decoder's state survives between decode() calls and a failed entry
// marks it broken for every later one. Before each symbol at least kMinFree
// bytes must be free, room for the longest copy one symbol makes (an LZ
// match: 258, plus 2 at far distances; a PPMd match: a length byte plus 32),
// so that the ring is written out only between symbols and copy() needs no
// check of room.
//
// LZ. The main table codes literals (0-255), block end (256), a filter
// (257), a repeat of the last match (258), a match at one of the four last
// distances (259-262), short matches at small distances (263-270) and
// matches with a length slot and a distance slot (271-298). Table lengths
// are sent as deltas to the previous table's (old_lengths_), so a new table
// only in part replaces the last. A match at 8 KiB or more is one byte
// longer than its code says, at 256 KiB or more two. Distances from slot
// 10 on take their low 4 bits from a table of their own, which has a code
// for "the same low bits as before, 16 times".
//
// PPMd. A block whose header has the top bit set is coded with the PPMd7
// model (ppmd7.cpp) over RAR's range coder; an escape byte chosen by the
// encoder introduces the few commands (new tables, end of entry, filter,
// match, run of one byte).
//
// Filters. A filter names a stretch of the window by start and length; it
// runs when flush() reaches the stretch and the whole stretch is decoded,
// and its output replaces those bytes in what is written (the window keeps
// the unfiltered bytes, which later matches refer to). Only the standard
// filters are recognised, by their code's checksum (rar29_filters.cpp); any
// other program is refused rather than run.
//
// Bounds against damage. Every read past the packed data gives zero bits
// and is counted: beyond kSlack the data are taken as ended. Table codes
// clamp their repeat counts to the table. Programs, pending filters, filter
// lengths (the 256 KiB work area) and program sizes are capped. The output
// is cut at the declared size, and a stream that stops short of it is damage.
#include "codec/rar29_decoder.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace hz::codec {

namespace {

constexpr unsigned kMainSize = 299, kDistSize = 60, kLowDistSize = 17, kRepLenSize = 28;
constexpr unsigned kTablesSize = kMainSize + kDistSize + kLowDistSize + kRepLenSize;
constexpr unsigned kLevelSize = 20;

// Bytes read past the end of the data before the decoder gives up: enough
// for the look-ahead of the last codes, never a way to run on for long.
constexpr std::uint64_t kSlack = 64;

// Decoded bytes the window must have free before a symbol is decoded; the
// rest is written out first. The longest copy is PPMd's, 255 + 32 bytes; an
// LZ match takes at most 260.
constexpr std::uint32_t kMinFree = 288;

constexpr std::size_t kMaxPrograms = 1024;
constexpr std::size_t kMaxPending = 8192;

constexpr std::uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                          24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr std::uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                          2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistanceSlots {
  std::array<std::uint32_t, kDistSize> base{};
  std::array<std::uint8_t, kDistSize> bits{};
};

// Slots per number of extra bits: four without, two each for 1 to 15 bits,
// fourteen of 16 bits and twelve of 18.
constexpr DistanceSlots make_slots() {
  DistanceSlots s;
  constexpr std::uint8_t per_bits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  std::uint32_t base = 0;
  unsigned slot = 0;
  for (unsigned b = 0; b < 19; ++b)
    for (unsigned k = 0; k < per_bits[b]; ++k, ++slot) {
      s.base[slot] = base;
      s.bits[slot] = static_cast<std::uint8_t>(b);
      base += 1u << b;
    }
  return s;
}
constexpr DistanceSlots kSlots = make_slots();

// The bit stream of a filter's definition (zero bits past its end).
class CodeBits {
 public:
  explicit CodeBits(std::span<const std::uint8_t> code) : code_(code) {}
  std::uint32_t peek16() const {
    std::uint32_t v = 0;
    std::size_t at = pos_ >> 3;
    for (std::size_t i = 0; i < 3; ++i) v = v << 8 | (at + i < code_.size() ? code_[at + i] : 0);
    return (v >> (8 - (pos_ & 7))) & 0xFFFF;
  }
  void skip(unsigned n) { pos_ += n; }
  std::size_t byte_pos() const { return pos_ >> 3; }
  // The format's variable-length number: 4, 8 or 16 bits, or a full 32.
  std::uint32_t number() {
    std::uint32_t v = peek16();
    switch (v & 0xC000) {
      case 0:
        skip(6);
        return (v >> 10) & 0x0F;
      case 0x4000:
        if ((v & 0x3C00) == 0) {
          skip(14);
          return 0xFFFFFF00u | ((v >> 2) & 0xFF);
        }
        skip(10);
        return (v >> 6) & 0xFF;
      case 0x8000:
        skip(2);
        v = peek16();
        skip(16);
        return v;
      default: {
        skip(2);
        std::uint32_t hi = peek16();
        skip(16);
        std::uint32_t lo = peek16();
        skip(16);
        return hi << 16 | lo;
      }
    }
  }

 private:
  std::span<const std::uint8_t> code_;
  std::size_t pos_ = 0;
};

IoError data_error() { return IoError::make(IoErrorKind::InvalidData, "RAR data error"); }

}  // namespace

void Rar29Decoder::Unmap::operator()(std::uint8_t* p) const { munmap(p, kWindowSize); }

Rar29Decoder::Rar29Decoder() = default;
Rar29Decoder::~Rar29Decoder() = default;

bool Rar29Decoder::reset() {
  if (!window_) {
    void* p = mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    window_.reset(static_cast<std::uint8_t*>(p));
  } else {
    std::memset(window_.get(), 0, wrapped_ ? kWindowSize : std::max(ptr_, wr_));
  }
  wrapped_ = false;
  ptr_ = wr_ = 0;
  std::memset(old_lengths_, 0, sizeof old_lengths_);
  tables_read_ = false;
  std::fill(std::begin(old_dist_), std::end(old_dist_), 0);
  last_dist_ = last_length_ = 0;
  prev_low_dist_ = low_dist_repeats_ = 0;
  ppm_block_ = false;
  ppm_ready_ = false;
  ppm_escape_ = 2;
  init_filters();
  std::fill(vm_.begin(), vm_.end(), 0);  // what a filter may read that it did not write
  return true;
}

void Rar29Decoder::init_filters() {
  programs_.clear();
  program_lengths_.clear();
  last_program_ = 0;
  pending_.clear();
}

IoResult<void> Rar29Decoder::decode(Reader& packed, std::uint64_t size, bool solid, Writer& out,
                                    const std::function<bool()>& cancelled) {
  if (cancelled && cancelled()) return unexpected(IoError::cancelled());
  if (solid && broken_) return unexpected(data_error());
  broken_ = true;
  if (!solid && !reset()) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "out of memory"));
  in_.reset(&packed);
  out_ = &out;
  write_failure_.reset();
  filter_damaged_ = false;
  dest_size_ = size;
  written_ = 0;
  if (ppm_block_ && ppm_ready_) rc_.attach(in_);

  Stop stop = Stop::Running;
  if ((!solid || !tables_read_) && !read_tables()) stop = Stop::Damaged;
  std::uint32_t steps = 0;
  while (stop == Stop::Running) {
    if (((wr_ - ptr_) & kMask) < kMinFree && wr_ != ptr_) {
      if (!flush()) break;
      if (written_ > dest_size_) break;
      if (cancelled && cancelled()) return unexpected(IoError::cancelled());
    }
    if ((++steps & 0xFF) == 0) {
      // Every symbol takes at least one bit, so data that ran out ends here.
      if (in_.past_end() > kSlack) break;
      if ((steps & 0xFFF) == 0 && cancelled && cancelled()) return unexpected(IoError::cancelled());
    }
    stop = ppm_block_ ? step_ppm() : step_lz();
  }
  if (stop == Stop::Running || stop == Stop::EndOfEntry) flush();
  if (write_failure_) return unexpected(*write_failure_);
  if (in_.failure()) return unexpected(*in_.failure());
  if (stop == Stop::Damaged || filter_damaged_ || written_ < dest_size_) return unexpected(data_error());
  broken_ = false;
  return {};
}

// ---- tables ----

// A block header: PPMd, or LZ with the level table (20 four-bit lengths,
// 15 introducing a run of zeros) and then the four tables coded with it.
bool Rar29Decoder::read_tables() {
  in_.align();
  std::uint32_t head = in_.peek16();
  if (head & 0x8000) {
    ppm_block_ = true;
    return start_ppm();
  }
  ppm_block_ = false;
  prev_low_dist_ = low_dist_repeats_ = 0;
  if (!(head & 0x4000)) std::memset(old_lengths_, 0, sizeof old_lengths_);
  in_.skip(2);

  std::uint8_t level[kLevelSize];
  for (unsigned i = 0; i < kLevelSize;) {
    auto len = static_cast<std::uint8_t>(in_.bits(4));
    if (len != 15) {
      level[i++] = len;
      continue;
    }
    std::uint32_t zeros = in_.bits(4);
    if (zeros == 0) {
      level[i++] = 15;
      continue;
    }
    for (zeros += 2; zeros > 0 && i < kLevelSize; --zeros) level[i++] = 0;
  }
  Rar29Huffman levels;
  levels.build(level);

  std::uint8_t table[kTablesSize];
  for (unsigned i = 0; i < kTablesSize;) {
    int n = levels.decode(in_);
    if (n < 16) {
      table[i] = static_cast<std::uint8_t>((n + old_lengths_[i]) & 0x0F);
      ++i;
    } else if (n < 18) {
      std::uint32_t count = n == 16 ? in_.bits(3) + 3 : in_.bits(7) + 11;
      if (i == 0) return false;
      for (; count > 0 && i < kTablesSize; --count, ++i) table[i] = table[i - 1];
    } else {
      std::uint32_t count = n == 18 ? in_.bits(3) + 3 : in_.bits(7) + 11;
      for (; count > 0 && i < kTablesSize; --count) table[i++] = 0;
    }
  }
  if (in_.past_end() > kSlack) return false;
  std::span<const std::uint8_t> t(table);
  main_.build(t.first(kMainSize));
  dist_.build(t.subspan(kMainSize, kDistSize));
  low_dist_.build(t.subspan(kMainSize + kDistSize, kLowDistSize));
  rep_len_.build(t.subspan(kMainSize + kDistSize + kLowDistSize, kRepLenSize));
  tables_read_ = true;
  std::memcpy(old_lengths_, table, sizeof table);
  return true;
}

Rar29Decoder::Stop Rar29Decoder::read_end_of_block() {
  std::uint32_t head = in_.peek16();
  bool new_table = true, new_entry = false;
  if (head & 0x8000) {
    in_.skip(1);
  } else {
    new_entry = true;
    new_table = (head & 0x4000) != 0;
    in_.skip(2);
  }
  tables_read_ = !new_table;
  if (new_entry) return Stop::EndOfEntry;
  return read_tables() ? Stop::Running : Stop::Damaged;
}

// ---- LZ ----

void Rar29Decoder::remember(std::uint32_t distance, std::uint32_t length) {
  old_dist_[3] = old_dist_[2];
  old_dist_[2] = old_dist_[1];
  old_dist_[1] = old_dist_[0];
  old_dist_[0] = distance;
  last_dist_ = distance;
  last_length_ = length;
}

// A distance may point at bytes the ring has not yet written in this entry
// (or in any): they read as what the ring held, zero after a reset, as in
// the format's own decoder.
void Rar29Decoder::copy(std::uint32_t length, std::uint32_t distance) {
  std::uint32_t src = (ptr_ - distance) & kMask;
  std::uint8_t* w = window_.get();
  if (src + length <= kWindowSize && ptr_ + length <= kWindowSize) {
    if (src < ptr_ && ptr_ - src < length) {
      for (std::uint32_t i = 0; i < length; ++i) w[ptr_ + i] = w[src + i];  // repeats what it just wrote
    } else {
      std::memmove(w + ptr_, w + src, length);  // a source ahead reads bytes not yet overwritten
    }
    ptr_ = (ptr_ + length) & kMask;
    return;
  }
  for (; length > 0; --length) {
    w[ptr_] = w[src];
    ptr_ = (ptr_ + 1) & kMask;
    src = (src + 1) & kMask;
  }
}

Rar29Decoder::Stop Rar29Decoder::step_lz() {
  int sym = main_.decode(in_);
  if (sym < 256) {
    put_literal(static_cast<std::uint8_t>(sym));
    return Stop::Running;
  }
  if (sym >= 271) {
    unsigned ls = static_cast<unsigned>(sym) - 271;
    std::uint32_t length = kLengthBase[ls] + 3 + in_.bits(kLengthBits[ls]);
    int ds = dist_.decode(in_);
    std::uint32_t distance = kSlots.base[ds] + 1;
    unsigned bits = kSlots.bits[ds];
    if (ds > 9) {
      if (bits > 4) distance += in_.bits(bits - 4) << 4;
      if (low_dist_repeats_ > 0) {
        --low_dist_repeats_;
        distance += prev_low_dist_;
      } else {
        int low = low_dist_.decode(in_);
        if (low == 16) {
          low_dist_repeats_ = 15;
          distance += prev_low_dist_;
        } else {
          distance += static_cast<std::uint32_t>(low);
          prev_low_dist_ = static_cast<std::uint32_t>(low);
        }
      }
    } else {
      distance += in_.bits(bits);
    }
    if (distance >= 0x2000) {
      ++length;
      if (distance >= 0x40000) ++length;
    }
    remember(distance, length);
    copy(length, distance);
    return Stop::Running;
  }
  if (sym == 256) return read_end_of_block();
  if (sym == 257) return read_filter_lz() ? Stop::Running : Stop::Damaged;
  if (sym == 258) {
    if (last_length_ != 0) copy(last_length_, last_dist_);
    return Stop::Running;
  }
  if (sym < 263) {
    unsigned n = static_cast<unsigned>(sym) - 259;
    std::uint32_t distance = old_dist_[n];
    for (; n > 0; --n) old_dist_[n] = old_dist_[n - 1];
    old_dist_[0] = distance;
    int ls = rep_len_.decode(in_);
    std::uint32_t length = kLengthBase[ls] + 2 + in_.bits(kLengthBits[ls]);
    last_dist_ = distance;
    last_length_ = length;
    copy(length, distance);
    return Stop::Running;
  }
  unsigned ss = static_cast<unsigned>(sym) - 263;
  std::uint32_t distance = kShortBase[ss] + 1 + in_.bits(kShortBits[ss]);
  remember(distance, 2);
  copy(2, distance);
  return Stop::Running;
}

// ---- PPMd ----

bool Rar29Decoder::start_ppm() {
  unsigned flags = in_.byte();
  bool restart = flags & 0x20;
  std::uint32_t megabytes = 0;
  if (restart)
    megabytes = in_.byte();
  else if (!ppm_ready_)
    return false;
  if (flags & 0x40) ppm_escape_ = in_.byte();
  rc_.start(in_);
  if (restart) {
    ppm_ready_ = false;
    unsigned order = (flags & 0x1F) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order == 1) return false;
    std::uint32_t memory = (megabytes + 1) << 20;
    if (!ppm_ || ppm_memory_ != memory) {
      ppm_ = std::make_unique<Ppmd7Model>();
      ppm_memory_ = 0;
      if (!ppm_->allocate(memory)) {
        ppm_.reset();
        return false;
      }
      ppm_memory_ = memory;
    }
    ppm_->init(order);
    ppm_ready_ = true;
  }
  return in_.past_end() <= kSlack;
}

int Rar29Decoder::ppm_char() {
  int c = ppm_->decode_symbol(rc_);
  if (c < 0 || rc_.bad()) {
    ppm_ready_ = false;
    return -1;
  }
  return c;
}

Rar29Decoder::Stop Rar29Decoder::step_ppm() {
  int ch = ppm_char();
  if (ch < 0) return Stop::Damaged;
  if (ch == ppm_escape_) {
    int next = ppm_char();
    switch (next) {
      case -1:
        return Stop::Damaged;
      case 0:
        return read_tables() ? Stop::Running : Stop::Damaged;
      case 2:
        return Stop::EndOfEntry;
      case 3:
        return read_filter_ppm() ? Stop::Running : Stop::Damaged;
      case 4: {
        std::uint32_t distance = 0;
        for (int i = 0; i < 3; ++i) {
          int c = ppm_char();
          if (c < 0) return Stop::Damaged;
          distance = distance << 8 | static_cast<std::uint32_t>(c);
        }
        int length = ppm_char();
        if (length < 0) return Stop::Damaged;
        copy(static_cast<std::uint32_t>(length) + 32, distance + 2);
        return Stop::Running;
      }
      case 5: {
        int length = ppm_char();
        if (length < 0) return Stop::Damaged;
        copy(static_cast<std::uint32_t>(length) + 4, 1);
        return Stop::Running;
      }
      default:
        break;  // the escape byte itself
    }
  }
  put_literal(static_cast<std::uint8_t>(ch));
  return Stop::Running;
}

// ---- filters ----

bool Rar29Decoder::read_filter_lz() {
  std::uint32_t first = in_.bits(8);
  std::uint32_t length = (first & 7) + 1;
  if (length == 7)
    length = in_.bits(8) + 7;
  else if (length == 8)
    length = in_.bits(16);
  scratch_.resize(length);
  for (std::uint32_t i = 0; i < length; ++i) scratch_[i] = static_cast<std::uint8_t>(in_.bits(8));
  if (in_.past_end() > kSlack) return false;
  return add_filter(static_cast<std::uint8_t>(first), scratch_);
}

bool Rar29Decoder::read_filter_ppm() {
  int first = ppm_char();
  if (first < 0) return false;
  std::uint32_t length = (static_cast<std::uint32_t>(first) & 7) + 1;
  if (length == 7) {
    int b = ppm_char();
    if (b < 0) return false;
    length = static_cast<std::uint32_t>(b) + 7;
  } else if (length == 8) {
    int hi = ppm_char();
    int lo = hi < 0 ? -1 : ppm_char();
    if (lo < 0) return false;
    length = static_cast<std::uint32_t>(hi) << 8 | static_cast<std::uint32_t>(lo);
  }
  scratch_.resize(length);
  for (std::uint32_t i = 0; i < length; ++i) {
    int c = ppm_char();
    if (c < 0) return false;
    scratch_[i] = static_cast<std::uint8_t>(c);
  }
  return add_filter(static_cast<std::uint8_t>(first), scratch_);
}

// A filter record: which program (a new one, or one given before by index),
// where its stretch starts relative to ptr_ and how long it is (else the
// program's last length), up to seven initial registers, and for a new
// program its code. A stretch whose start lies beyond the free part of the
// ring is meant for the next pass over it (next_window): one flush skips it.
bool Rar29Decoder::add_filter(std::uint8_t first, std::span<const std::uint8_t> code) {
  CodeBits cb(code);
  std::uint32_t index = last_program_;
  if (first & 0x80) {
    index = cb.number();
    if (index == 0)
      init_filters();
    else
      --index;
  }
  if (index > programs_.size() || index > program_lengths_.size()) return false;
  last_program_ = index;
  bool fresh = index == programs_.size();
  if (fresh) {
    if (programs_.size() >= kMaxPrograms) return false;
    programs_.emplace_back();
    program_lengths_.push_back(0);
  }
  if (pending_.size() >= kMaxPending) return false;

  PendingFilter f;
  f.program = index;
  std::uint32_t start = cb.number();
  if (first & 0x40) start += 258;
  f.start = (start + ptr_) & kMask;
  if (first & 0x20) {
    f.length = cb.number();
    program_lengths_[index] = f.length;
  } else {
    f.length = program_lengths_[index];
  }
  f.next_window = wr_ != ptr_ && ((wr_ - ptr_) & kMask) <= start;
  f.r[4] = f.length;
  if (first & 0x10) {
    std::uint32_t set = cb.peek16() >> 9;
    cb.skip(7);
    for (unsigned i = 0; i < 7; ++i)
      if (set & (1u << i)) f.r[i] = cb.number();
  }
  if (fresh) {
    std::uint32_t size = cb.number();
    if (size == 0 || size >= 0x10000 || cb.byte_pos() + size > code.size()) return false;
    std::vector<std::uint8_t> program(size);
    for (auto& b : program) {
      b = static_cast<std::uint8_t>(cb.peek16() >> 8);
      cb.skip(8);
    }
    programs_[index] = identify_rar29_filter(program);
  }
  pending_.push_back(f);
  return true;
}

// Runs the filter of `f` over what the work area holds; false when it cannot.
bool Rar29Decoder::run_filter(const PendingFilter& f, Rar29FilterOutput& result) {
  const auto& program = programs_[f.program];
  if (!program) return false;
  std::uint32_t r[7];
  std::copy(std::begin(f.r), std::end(f.r), r);
  r[6] = static_cast<std::uint32_t>(written_);
  auto done = run_rar29_filter(*program, vm_, r);
  if (!done) return false;
  result = *done;
  return true;
}

// ---- output ----

bool Rar29Decoder::emit(const std::uint8_t* p, std::size_t n) {
  if (written_ < dest_size_ && n > 0) {
    auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, dest_size_ - written_));
    auto r = write_all(*out_, std::span(p, k));
    if (!r) {
      write_failure_ = std::move(r).error();
      return false;
    }
  }
  written_ += n;
  return true;
}

bool Rar29Decoder::write_area(std::uint32_t from, std::uint32_t to) {
  if (to < from) return emit(window_.get() + from, kWindowSize - from) && emit(window_.get(), to);
  return emit(window_.get() + from, to - from);
}

// Writes the window out from wr_ to ptr_, running each pending filter whose
// stretch is wholly decoded and stopping short of one that is not.
bool Rar29Decoder::flush() {
  if (ptr_ < wr_) wrapped_ = true;
  std::uint32_t border = wr_;
  std::uint32_t avail = (ptr_ - border) & kMask;
  for (std::size_t i = 0; i < pending_.size();) {
    PendingFilter& f = pending_[i];
    if (f.next_window) {
      f.next_window = false;
      ++i;
      continue;
    }
    if (((f.start - border) & kMask) >= avail) {
      ++i;
      continue;
    }
    if (border != f.start) {
      if (!write_area(border, f.start)) return false;
      border = f.start;
      avail = (ptr_ - border) & kMask;
    }
    if (f.length > avail) {
      // The block is not all decoded yet: write up to it and wait.
      for (std::size_t j = i; j < pending_.size(); ++j) pending_[j].next_window = false;
      wr_ = border;
      return true;
    }
    if (f.length > kRar29VmSize) {
      filter_damaged_ = true;
      return false;
    }
    if (vm_.empty()) vm_.resize(kRar29VmSize + 4);
    std::uint32_t block_start = f.start, end = (f.start + f.length) & kMask;
    std::uint32_t head = std::min(f.length, kWindowSize - f.start);
    std::memcpy(vm_.data(), window_.get() + f.start, head);
    std::memcpy(vm_.data() + head, window_.get(), f.length - head);
    Rar29FilterOutput result;
    if (!run_filter(f, result)) {
      filter_damaged_ = true;
      return false;
    }
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    // Further filters over the same block take the output of the one before.
    while (i < pending_.size()) {
      const PendingFilter& next = pending_[i];
      if (next.start != block_start || next.length != result.size || next.next_window) break;
      std::memmove(vm_.data(), vm_.data() + result.offset, result.size);
      if (!run_filter(next, result)) {
        filter_damaged_ = true;
        return false;
      }
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!emit(vm_.data() + result.offset, result.size)) return false;
    border = end;
    avail = (ptr_ - border) & kMask;
  }
  if (!write_area(border, ptr_)) return false;
  wr_ = ptr_;
  return true;
}

}  // namespace hz::codec
