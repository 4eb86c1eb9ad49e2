// PPMd variant H (7z's PPMd, and RAR 2.9's text mode through
// Rar29RangeDecoder): prediction by partial matching over contexts of up to
// max_order bytes, each coded by a range coder.
//
// The model. A context is the string of the last few bytes; it holds one
// State per byte seen after it (symbol, frequency, and the successor: the
// context one byte longer). Each context points to its suffix, the context
// one byte shorter, down to the order-0 context that holds all 256 symbols.
// A symbol is coded in the longest context that has it: if the current
// context lacks it, an escape is coded and the search moves to the suffix
// with the symbols already tried masked out. A context with a single state
// ("binary") codes hit or miss with an adaptive probability (bin_summ_)
// chosen by the state's frequency and a few flags of recent history;
// escapes in larger contexts are estimated by SEE (secondary escape
// estimation, see_), keyed by how many symbols are left and how skewed the
// context is. After each symbol the model grows: the contexts between the
// longest one and the one that coded it gain the symbol, and new longer
// contexts are made (create_successors).
//
// Memory. All of the model lives in one block of the size the archive
// declares, so that encoder and decoder run out at the same symbol. Records
// are reached by 32-bit offsets into it, never by pointers, because those
// offsets are what the format's layout defines. The low end is the text
// area: the raw bytes seen, which successors point into until a real context
// is made for them. The high end holds units of 12 bytes (a Context or two
// States), handed out by an allocator with 38 size classes and free lists;
// when units run out, free blocks are glued together once, and after that
// the whole model restarts from order 0 (restart_model), exactly where the
// encoder restarted.
//
// Damage. Offsets read from the model are trusted only after is_unit() says
// they name a unit, searches that fail return 0 and restart the model, a
// code past the context's total answers -2, and the range decoder counts
// bytes read past the input's end, which the reader refuses beyond four.
// So damaged data decode to wrong bytes or a failure, never to a read
// outside the block.
#include "codec/ppmd7.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/rar29_range.h"

namespace hz::codec {

// The model's records live inside its memory block and are reached through
// byte offsets, as the format's allocator lays them out.
struct __attribute__((may_alias)) Ppmd7Model::State {
  std::uint8_t symbol;
  std::uint8_t freq;
  std::uint16_t successor_low;
  std::uint16_t successor_high;
};

struct __attribute__((may_alias)) Ppmd7Model::Context {
  std::uint16_t num_stats;
  std::uint16_t summ_freq;  // with `stats`, the single state of a binary context
  std::uint32_t stats;
  std::uint32_t suffix;
};

namespace {

constexpr unsigned kUnitSize = 12;    // one Context, or two States
constexpr unsigned kNumIndexes = 38;  // allocator size classes: 1..4, 6..12 by 2, 15..24 by 3, 28..128 by 4 units
constexpr unsigned kMaxFreq = 124;    // a state above it makes the context rescale (halve) its frequencies
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);

constexpr std::uint16_t kInitBinEsc[] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

struct __attribute__((may_alias)) Node {
  std::uint16_t stamp;  // 0 for a free block while glueing
  std::uint16_t nu;
  std::uint32_t next;
  std::uint32_t prev;
};

inline unsigned get_mean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

// ---- range decoder ----

std::uint8_t Ppmd7RangeDecoder::refill() {
  if (!failure_) {
    auto more = input_.fill_buf();
    if (!more) {
      failure_ = std::move(more).error();
    } else if (!more->empty()) {
      input_.consume(more->size());
      avail_ = more->subspan(1);
      return more->front();
    }
  }
  ++past_end_;
  return 0;
}

bool Ppmd7RangeDecoder::start() {
  code_ = 0;
  range_ = 0xFFFFFFFF;
  if (byte() != 0) return false;
  for (int i = 0; i < 4; ++i) code_ = code_ << 8 | byte();
  return code_ < 0xFFFFFFFF;
}

unsigned Ppmd7RangeDecoder::decode_bit(std::uint32_t size0, std::uint32_t total) {
  std::uint32_t bound = (range_ / total) * size0;
  unsigned bit;
  if (code_ < bound) {
    bit = 0;
    range_ = bound;
  } else {
    bit = 1;
    code_ -= bound;
    range_ -= bound;
  }
  normalize();
  return bit;
}

// ---- memory ----

// The fixed tables: size class <-> unit count, the binary-context index by
// the suffix's symbol count (ns2bs_indx_), the SEE row by the count of
// symbols left (ns2indx_), and the flag of a symbol's high bits (hb2flag_).
Ppmd7Model::Ppmd7Model() {
  for (unsigned i = 0, k = 0; i < kNumIndexes; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do {
      units2indx_[k++] = std::uint8_t(i);
    } while (--step);
    indx2units_[i] = std::uint8_t(k);
  }
  ns2bs_indx_[0] = 0 << 1;
  ns2bs_indx_[1] = 1 << 1;
  std::memset(ns2bs_indx_ + 2, 2 << 1, 9);
  std::memset(ns2bs_indx_ + 11, 3 << 1, 256 - 11);
  unsigned i = 0;
  for (; i < 3; ++i) ns2indx_[i] = std::uint8_t(i);
  for (unsigned m = i, k = 1; i < 256; ++i) {
    ns2indx_[i] = std::uint8_t(m);
    if (--k == 0) k = (++m) - 2;
  }
  std::memset(hb2flag_, 0, 0x40);
  std::memset(hb2flag_ + 0x40, 8, 0x100 - 0x40);
}

Ppmd7Model::~Ppmd7Model() { std::free(mem_); }

bool Ppmd7Model::allocate(std::uint32_t size) {
  std::free(mem_);
  align_offset_ = 4 - (size & 3);
  // One unit more than the model's size: the glueing walk ends on it.
  mem_ = static_cast<std::uint8_t*>(std::calloc(std::size_t(align_offset_) + size + kUnitSize, 1));
  base_ = mem_;
  size_ = size;
  return mem_ != nullptr;
}

Ppmd7Model::State* Ppmd7Model::state(std::uint32_t r) const { return reinterpret_cast<State*>(base_ + r); }
Ppmd7Model::Context* Ppmd7Model::context(std::uint32_t r) const { return reinterpret_cast<Context*>(base_ + r); }
Ppmd7Model::State* Ppmd7Model::one_state(Context* c) { return reinterpret_cast<State*>(&c->summ_freq); }
std::uint32_t Ppmd7Model::successor(const State* s) {
  return s->successor_low | std::uint32_t(s->successor_high) << 16;
}
void Ppmd7Model::set_successor(State* s, std::uint32_t v) {
  s->successor_low = std::uint16_t(v);
  s->successor_high = std::uint16_t(v >> 16);
}

bool Ppmd7Model::is_unit(std::uint32_t r) const {
  std::uint32_t end = align_offset_ + size_;
  return r >= units_start_ && r < end && (end - r) % kUnitSize == 0;
}

Ppmd7Model::State* Ppmd7Model::find_symbol(Context* c, std::uint8_t symbol) const {
  State* s = state(c->stats);
  for (State* end = s + c->num_stats; s != end; ++s)
    if (s->symbol == symbol) return s;
  return nullptr;
}

void Ppmd7Model::insert_node(std::uint32_t node, unsigned indx) {
  std::memcpy(base_ + node, &free_list_[indx], 4);
  free_list_[indx] = node;
}

std::uint32_t Ppmd7Model::remove_node(unsigned indx) {
  std::uint32_t node = free_list_[indx];
  std::memcpy(&free_list_[indx], base_ + node, 4);
  return node;
}

void Ppmd7Model::split_block(std::uint32_t ptr, unsigned old_indx, unsigned new_indx) {
  unsigned nu = i2u(old_indx) - i2u(new_indx);
  ptr += i2u(new_indx) * kUnitSize;
  unsigned i = u2i(nu);
  if (i2u(i) != nu) {
    unsigned k = i2u(--i);
    insert_node(ptr + k * kUnitSize, nu - k - 1);
  }
  insert_node(ptr, i);
}

// Joins adjacent free blocks, so that the units freed piecemeal can serve
// larger requests. The stamps mark the ends the walk must not glue across:
// the sentinel unit past the model's end and the start of the unused gap.
void Ppmd7Model::glue_free_blocks() {
  auto node = [this](std::uint32_t r) { return reinterpret_cast<Node*>(base_ + r); };
  const std::uint32_t head = align_offset_ + size_;
  std::uint32_t n = head;
  glue_count_ = 255;

  // One doubly linked list of every free block.
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    std::uint16_t nu = i2u(i);
    std::uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Node* nd = node(next);
      std::uint32_t after;
      std::memcpy(&after, nd, 4);
      nd->next = n;
      node(n)->prev = next;
      n = next;
      next = after;
      nd->stamp = 0;
      nd->nu = nu;
    }
  }
  node(head)->stamp = 1;
  node(head)->next = n;
  node(n)->prev = head;
  if (lo_unit_ != hi_unit_) node(lo_unit_)->stamp = 1;

  // Join neighbours.
  while (n != head) {
    Node* nd = node(n);
    std::uint32_t nu = nd->nu;
    for (;;) {
      Node* nd2 = node(n + nu * kUnitSize);
      nu += nd2->nu;
      if (nd2->stamp != 0 || nu >= 0x10000) break;
      node(nd2->prev)->next = nd2->next;
      node(nd2->next)->prev = nd2->prev;
      nd->nu = std::uint16_t(nu);
    }
    n = nd->next;
  }

  // Back into the lists by size.
  for (n = node(head)->next; n != head;) {
    Node* nd = node(n);
    std::uint32_t next = nd->next;
    std::uint32_t at = n;
    unsigned nu = nd->nu;
    for (; nu > 128; nu -= 128, at += 128 * kUnitSize) insert_node(at, kNumIndexes - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      unsigned k = i2u(--i);
      insert_node(at + k * kUnitSize, nu - k - 1);
    }
    insert_node(at, i);
    n = next;
  }
}

// The free list of the size is empty: glue once (glue_count_ counts down how
// many misses may pass before the next glue), then split a larger free
// block, then take units from the top of the text area. 0 means the memory
// is spent and the caller restarts the model.
std::uint32_t Ppmd7Model::alloc_units_rare(unsigned indx) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (free_list_[indx] != 0) return remove_node(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      std::uint32_t bytes = i2u(indx) * kUnitSize;
      glue_count_--;
      if (units_start_ - text_ > bytes) {
        units_start_ -= bytes;
        return units_start_;
      }
      return 0;
    }
  } while (free_list_[i] == 0);
  std::uint32_t r = remove_node(i);
  split_block(r, i, indx);
  return r;
}

std::uint32_t Ppmd7Model::alloc_units(unsigned indx) {
  if (free_list_[indx] != 0) return remove_node(indx);
  std::uint32_t bytes = i2u(indx) * kUnitSize;
  if (bytes <= hi_unit_ - lo_unit_) {
    std::uint32_t r = lo_unit_;
    lo_unit_ += bytes;
    return r;
  }
  return alloc_units_rare(indx);
}

std::uint32_t Ppmd7Model::shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu) {
  unsigned i0 = u2i(old_nu);
  unsigned i1 = u2i(new_nu);
  if (i0 == i1) return old_ptr;
  if (free_list_[i1] != 0) {
    std::uint32_t r = remove_node(i1);
    std::memmove(base_ + r, base_ + old_ptr, new_nu * kUnitSize);
    insert_node(old_ptr, i0);
    return r;
  }
  split_block(old_ptr, i0, i1);
  return old_ptr;
}

std::uint32_t Ppmd7Model::alloc_context() {
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  if (free_list_[0] != 0) return remove_node(0);
  return alloc_units_rare(0);
}

// ---- model ----

// The model after a start or once its memory is spent: the order-0 context
// with all 256 symbols at frequency 1, the low 1/8 of the block for text and
// the high 7/8 for units, and fresh binary and SEE tables.
void Ppmd7Model::restart_model() {
  std::memset(free_list_, 0, sizeof free_list_);
  text_ = align_offset_;
  hi_unit_ = text_ + size_;
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;

  order_fall_ = max_order_;
  run_length_ = init_rl_ = -std::int32_t(max_order_ < 12 ? max_order_ : 12) - 1;
  prev_success_ = 0;

  hi_unit_ -= kUnitSize;
  min_context_ = max_context_ = hi_unit_;
  Context* mc = context(min_context_);
  mc->suffix = 0;
  mc->num_stats = 256;
  mc->summ_freq = 256 + 1;
  found_state_ = state(lo_unit_);
  mc->stats = lo_unit_;
  lo_unit_ += (256 / 2) * kUnitSize;
  for (unsigned i = 0; i < 256; ++i) {
    State* s = &found_state_[i];
    s->symbol = std::uint8_t(i);
    s->freq = 1;
    set_successor(s, 0);
  }
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 8; ++k) {
      auto val = std::uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) bin_summ_[i][k + m] = val;
    }
  for (unsigned i = 0; i < 25; ++i)
    for (unsigned k = 0; k < 16; ++k) {
      See& s = see_[i][k];
      s.shift = kPeriodBits - 4;
      s.summ = std::uint16_t((5 * i + 10) << s.shift);
      s.count = 4;
    }
}

void Ppmd7Model::init(unsigned max_order) {
  max_order_ = max_order;
  restart_model();
  dummy_see_.shift = kPeriodBits;
  dummy_see_.summ = 0;
  dummy_see_.count = 64;
}

// Makes the chain of order+1 contexts for the symbol just coded: walks the
// suffixes up to one whose successor for the symbol is already a real
// context, then creates single-state contexts back down. The new state's
// frequency is estimated from the symbol's share in that context. 0: the
// model is inconsistent (damaged input) or out of memory.
std::uint32_t Ppmd7Model::create_successors(bool skip) {
  std::uint32_t c = min_context_;
  std::uint32_t up_branch = successor(found_state_);
  State* ps[kPpmd7MaxOrder];
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;

  while (context(c)->suffix) {
    c = context(c)->suffix;
    Context* cc = context(c);
    State* s;
    if (cc->num_stats != 1) {
      s = find_symbol(cc, found_state_->symbol);
      if (!s) return 0;
    } else {
      s = one_state(cc);
    }
    std::uint32_t succ = successor(s);
    if (succ != up_branch) {
      if (!is_unit(succ)) return 0;
      c = succ;
      if (num_ps == 0) return c;
      break;
    }
    if (num_ps >= kPpmd7MaxOrder) return 0;
    ps[num_ps++] = s;
  }

  State up;
  up.symbol = base_[up_branch];
  set_successor(&up, up_branch + 1);
  Context* cc = context(c);
  if (cc->num_stats == 1) {
    up.freq = one_state(cc)->freq;
  } else {
    State* s = find_symbol(cc, up.symbol);
    if (!s) return 0;
    std::uint32_t cf = s->freq - 1u;
    std::uint32_t s0 = cc->summ_freq - cc->num_stats - cf;
    up.freq = std::uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }

  do {
    std::uint32_t c1 = alloc_context();
    if (!c1) return 0;
    Context* child = context(c1);
    child->num_stats = 1;
    *one_state(child) = up;
    child->suffix = c;
    set_successor(ps[--num_ps], c1);
    c = c1;
  } while (num_ps != 0);
  return c;
}

// After a symbol: raise it in the suffix context, record the byte in the
// text area, make the successors, and add the symbol to every context from
// the longest down to the one that coded it (each of them escaped on it),
// with a first frequency scaled by how often that context escapes.
void Ppmd7Model::update_model() {
  std::uint32_t f_successor = successor(found_state_);
  Context* minc = context(min_context_);

  if (found_state_->freq < kMaxFreq / 4 && minc->suffix != 0) {
    Context* c = context(minc->suffix);
    if (c->num_stats == 1) {
      State* s = one_state(c);
      if (s->freq < 32) s->freq++;
    } else {
      State* s = find_symbol(c, found_state_->symbol);
      if (!s) return restart_model();
      if (s != state(c->stats)) {
        if (s[0].freq >= s[-1].freq) {
          std::swap(s[0], s[-1]);
          --s;
        }
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq += 2;
        c->summ_freq += 2;
      }
    }
  }

  if (order_fall_ == 0) {
    min_context_ = max_context_ = create_successors(true);
    if (min_context_ == 0) return restart_model();
    set_successor(found_state_, min_context_);
    return;
  }

  base_[text_++] = found_state_->symbol;
  std::uint32_t succ = text_;
  if (text_ >= units_start_) return restart_model();

  if (f_successor) {
    if (f_successor <= succ) {  // still a pointer into the text: make real contexts
      std::uint32_t cs = create_successors(false);
      if (cs == 0) return restart_model();
      f_successor = cs;
    }
    if (--order_fall_ == 0) {
      succ = f_successor;
      text_ -= (max_context_ != min_context_);
    }
  } else {
    set_successor(found_state_, succ);
    f_successor = min_context_;
  }

  unsigned ns = minc->num_stats;
  unsigned s0 = minc->summ_freq - ns - (found_state_->freq - 1u);

  for (std::uint32_t cr = max_context_; cr != min_context_; cr = context(cr)->suffix) {
    Context* c = context(cr);
    unsigned ns1 = c->num_stats;
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        unsigned old_nu = ns1 >> 1;
        unsigned i = u2i(old_nu);
        if (i != u2i(old_nu + 1)) {
          std::uint32_t ptr = alloc_units(i + 1);
          if (!ptr) return restart_model();
          std::memcpy(base_ + ptr, base_ + c->stats, old_nu * kUnitSize);
          insert_node(c->stats, i);
          c->stats = ptr;
        }
      }
      c->summ_freq = std::uint16_t(c->summ_freq + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (c->summ_freq <= 8 * ns1)));
    } else {
      std::uint32_t sr = alloc_units(0);
      if (!sr) return restart_model();
      State* s = state(sr);
      *s = *one_state(c);
      c->stats = sr;
      if (s->freq < kMaxFreq / 4 - 1)
        s->freq <<= 1;
      else
        s->freq = kMaxFreq - 4;
      c->summ_freq = std::uint16_t(s->freq + init_esc_ + (ns > 3));
    }
    std::uint32_t cf = 2 * std::uint32_t(found_state_->freq) * (c->summ_freq + 6u);
    std::uint32_t sf = std::uint32_t(s0) + c->summ_freq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summ_freq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->summ_freq = std::uint16_t(c->summ_freq + cf);
    }
    State* s = state(c->stats) + ns1;
    set_successor(s, succ);
    s->symbol = found_state_->symbol;
    s->freq = std::uint8_t(cf);
    c->num_stats = std::uint16_t(ns1 + 1);
  }
  max_context_ = min_context_ = f_successor;
}

// Halves every frequency of the current context (keeping them sorted,
// dropping states that reach 0); a context left with one state becomes
// binary and gives its units back.
void Ppmd7Model::rescale() {
  Context* mc = context(min_context_);
  State* stats = state(mc->stats);
  State* s = found_state_;
  if (s != stats) {  // the found state goes first
    State tmp = *s;
    do {
      s[0] = s[-1];
    } while (--s != stats);
    *s = tmp;
  }
  unsigned esc_freq = mc->summ_freq - s->freq;
  unsigned adder = order_fall_ != 0;
  s->freq = std::uint8_t((s->freq + 4u + adder) >> 1);
  unsigned sum_freq = s->freq;

  unsigned i = mc->num_stats - 1u;
  do {
    esc_freq -= (++s)->freq;
    s->freq = std::uint8_t((s->freq + adder) >> 1);
    sum_freq += s->freq;
    if (s[0].freq > s[-1].freq) {
      State* s1 = s;
      State tmp = *s1;
      do {
        s1[0] = s1[-1];
      } while (--s1 != stats && tmp.freq > s1[-1].freq);
      *s1 = tmp;
    }
  } while (--i);

  if (s->freq == 0) {
    unsigned num_stats = mc->num_stats;
    i = 0;
    do {
      ++i;
    } while ((--s)->freq == 0);
    esc_freq += i;
    mc->num_stats = std::uint16_t(mc->num_stats - i);
    if (mc->num_stats == 1) {
      State tmp = *stats;
      do {
        tmp.freq = std::uint8_t(tmp.freq - (tmp.freq >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      insert_node(ref(stats), u2i((num_stats + 1) >> 1));
      *(found_state_ = one_state(mc)) = tmp;
      return;
    }
    unsigned n0 = (num_stats + 1) >> 1;
    unsigned n1 = (mc->num_stats + 1u) >> 1;
    if (n0 != n1) mc->stats = shrink_units(ref(stats), n0, n1);
  }
  mc->summ_freq = std::uint16_t(sum_freq + esc_freq - (esc_freq >> 1));
  found_state_ = state(mc->stats);
}

// The escape frequency of the current context, from its SEE cell; the
// order-0 context with all 256 symbols cannot escape and uses a dummy.
Ppmd7Model::See* Ppmd7Model::make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq) {
  Context* mc = context(min_context_);
  unsigned non_masked = mc->num_stats - num_masked;
  if (mc->num_stats == 256) {
    esc_freq = 1;
    return &dummy_see_;
  }
  See* see = see_[ns2indx_[non_masked - 1]] + (non_masked < unsigned(context(mc->suffix)->num_stats) - mc->num_stats) +
             2 * unsigned(mc->summ_freq < 11 * mc->num_stats) + 4 * unsigned(num_masked > non_masked) + hi_bits_flag_;
  unsigned r = see->summ >> see->shift;
  see->summ = std::uint16_t(see->summ - r);
  esc_freq = r + (r == 0);
  return see;
}

void Ppmd7Model::next_context() {
  std::uint32_t c = successor(found_state_);
  if (order_fall_ == 0 && c > text_ && is_unit(c))
    min_context_ = max_context_ = c;
  else
    update_model();
}

void Ppmd7Model::update1() {
  State* s = found_state_;
  s->freq += 4;
  context(min_context_)->summ_freq += 4;
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    found_state_ = --s;
    if (s->freq > kMaxFreq) rescale();
  }
  next_context();
}

void Ppmd7Model::update1_0() {
  Context* mc = context(min_context_);
  prev_success_ = 2u * found_state_->freq > mc->summ_freq;
  run_length_ += std::int32_t(prev_success_);
  mc->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) rescale();
  next_context();
}

void Ppmd7Model::update_bin() {
  found_state_->freq = std::uint8_t(found_state_->freq + (found_state_->freq < 128 ? 1 : 0));
  prev_success_ = 1;
  run_length_++;
  next_context();
}

void Ppmd7Model::update2() {
  found_state_->freq += 4;
  context(min_context_)->summ_freq += 4;
  if (found_state_->freq > kMaxFreq) rescale();
  run_length_ = init_rl_;
  update_model();
}

// One symbol: in the current context, then escaping down the suffixes with
// the symbols already tried masked. -1: escaped past order 0 (an end mark,
// where a stream has one); -2: a code no symbol covers (damaged data).
template <class RangeDecoder>
int Ppmd7Model::decode_symbol(RangeDecoder& rc) {
  std::uint8_t mask[256];
  Context* mc = context(min_context_);
  if (mc->num_stats != 1) {
    State* s = state(mc->stats);
    std::uint32_t count = rc.threshold(mc->summ_freq);
    std::uint32_t hi = s->freq;
    if (count < hi) {
      rc.decode(0, s->freq);
      found_state_ = s;
      std::uint8_t symbol = s->symbol;
      update1_0();
      return symbol;
    }
    prev_success_ = 0;
    unsigned i = mc->num_stats - 1u;
    do {
      if ((hi += (++s)->freq) > count) {
        rc.decode(hi - s->freq, s->freq);
        found_state_ = s;
        std::uint8_t symbol = s->symbol;
        update1();
        return symbol;
      }
    } while (--i);
    if (count >= mc->summ_freq) return -2;
    hi_bits_flag_ = hb2flag_[found_state_->symbol];
    rc.decode(hi, mc->summ_freq - hi);
    std::memset(mask, 0xFF, sizeof mask);
    mask[s->symbol] = 0;
    i = mc->num_stats - 1u;
    do {
      mask[(--s)->symbol] = 0;
    } while (--i);
  } else {
    State* one = one_state(mc);
    hi_bits_flag_ = hb2flag_[found_state_->symbol];
    std::uint16_t& prob = bin_summ_[std::min<unsigned>(one->freq - 1u, 127)]
                                   [prev_success_ + ns2bs_indx_[context(mc->suffix)->num_stats - 1u] + hi_bits_flag_ +
                                    2 * hb2flag_[one->symbol] + ((std::uint32_t(run_length_ >> 26)) & 0x20)];
    if (rc.decode_bit(prob, kBinScale) == 0) {
      prob = std::uint16_t(prob + (1u << kIntBits) - get_mean(prob));
      found_state_ = one;
      std::uint8_t symbol = one->symbol;
      update_bin();
      return symbol;
    }
    prob = std::uint16_t(prob - get_mean(prob));
    init_esc_ = kExpEscape[prob >> 10];
    std::memset(mask, 0xFF, sizeof mask);
    mask[one->symbol] = 0;
    prev_success_ = 0;
  }
  for (;;) {
    State* ps[256];
    unsigned num_masked = context(min_context_)->num_stats;
    do {
      order_fall_++;
      Context* c = context(min_context_);
      if (!c->suffix) return -1;
      min_context_ = c->suffix;
    } while (context(min_context_)->num_stats == num_masked);
    mc = context(min_context_);
    std::uint32_t hi = 0;
    State* s = state(mc->stats);
    unsigned i = 0;
    // Every state is looked at: damaged data can leave a context without
    // some symbol of its child, so the unmasked count is not trusted.
    for (State* end = s + mc->num_stats; s != end; ++s) {
      if (!mask[s->symbol]) continue;
      hi += s->freq;
      ps[i++] = s;
    }

    std::uint32_t freq_sum;
    See* see = make_esc_freq(num_masked, freq_sum);
    freq_sum += hi;
    std::uint32_t count = rc.threshold(freq_sum);
    if (count < hi) {
      State** pps = ps;
      for (hi = 0; (hi += (*pps)->freq) <= count; ++pps) {
      }
      s = *pps;
      rc.decode(hi - s->freq, s->freq);
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = std::uint16_t(see->summ << 1);
        see->count = std::uint8_t(3 << see->shift++);
      }
      found_state_ = s;
      std::uint8_t symbol = s->symbol;
      update2();
      return symbol;
    }
    if (count >= freq_sum) return -2;
    rc.decode(hi, freq_sum - hi);
    see->summ = std::uint16_t(see->summ + freq_sum);
    while (i != 0) mask[ps[--i]->symbol] = 0;
  }
}

template int Ppmd7Model::decode_symbol(Ppmd7RangeDecoder&);
template int Ppmd7Model::decode_symbol(Rar29RangeDecoder&);

// ---- reader ----

namespace {

class Ppmd7Reader final : public Reader {
 public:
  Ppmd7Reader(std::unique_ptr<Reader> input, std::uint64_t out_size) : rc_(std::move(input)), left_(out_size) {}
  // Reserves the model; false when its memory cannot be had.
  bool allocate(unsigned order, std::uint32_t memory) {
    model_ = std::make_unique<Ppmd7Model>();
    order_ = order;
    return model_->allocate(memory);
  }
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  Ppmd7RangeDecoder rc_;
  std::unique_ptr<Ppmd7Model> model_;
  unsigned order_ = 0;
  std::uint64_t left_;
  bool started_ = false;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> make_ppmd7_decoder(std::unique_ptr<Reader> input, unsigned order,
                                                     std::uint32_t memory, std::uint64_t out_size) {
  auto r = std::make_unique<Ppmd7Reader>(std::move(input), out_size);
  if (!r->allocate(order, memory)) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "out of memory"));
  return std::unique_ptr<Reader>(std::move(r));
}

IoResult<std::size_t> Ppmd7Reader::read(std::span<std::uint8_t> buf) {
  if (left_ == 0 || buf.empty()) return std::size_t{0};
  if (!started_) {
    bool ok = rc_.start();
    if (rc_.failure()) return unexpected(*rc_.failure());
    if (!ok) return unexpected(IoError::make(IoErrorKind::InvalidData, "PPMd data error"));
    model_->init(order_);
    started_ = true;
  }
  std::size_t n = std::size_t(std::min<std::uint64_t>(buf.size(), left_));
  std::size_t out = 0;
  while (out < n) {
    int sym = model_->decode_symbol(rc_);
    if (rc_.failure()) return unexpected(*rc_.failure());
    if (sym < 0 || rc_.bytes_past_end() > 4)
      return unexpected(IoError::make(IoErrorKind::InvalidData, "PPMd data error"));
    buf[out++] = std::uint8_t(sym);
  }
  left_ -= out;
  return out;
}

}  // namespace hz::codec
