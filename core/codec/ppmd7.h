// PPMd variant H as 7z uses it: Shkarin's context model with 7z's own range
// coder. Ppmd7Model is the model (it decodes one symbol at a time from a
// range decoder); make_ppmd7_decoder decodes a stream of a known size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "io/buffered.h"
#include "io/stream.h"

namespace hz::codec {

inline constexpr unsigned kPpmd7MinOrder = 2;
inline constexpr unsigned kPpmd7MaxOrder = 64;
inline constexpr std::uint32_t kPpmd7MinMemory = 1u << 11;
inline constexpr std::uint32_t kPpmd7MaxMemory = 0xFFFFFFFFu - 12 * 3;

// 7z's range decoder for PPMd: bytes come from a buffered reader; a failure
// of the reader is kept and reads as zero bytes from then on.
class Ppmd7RangeDecoder {
 public:
  explicit Ppmd7RangeDecoder(std::unique_ptr<Reader> input) : input_(std::move(input), 64 * 1024) {}
  // Reads the five starting bytes; false when they are not a valid start.
  bool start();
  // A damaged model can hand over a total of 0 (or one above the range):
  // that is a data error, never a division by zero.
  std::uint32_t threshold(std::uint32_t total) {
    if (total == 0 || range_ < total) {
      if (!failure_) failure_ = IoError::make(IoErrorKind::InvalidData, "PPMd data error");
      range_ = 1;
      return 0;
    }
    return code_ / (range_ /= total);
  }
  void decode(std::uint32_t start, std::uint32_t size) {
    code_ -= start * range_;
    range_ *= size;
    normalize();
  }
  unsigned decode_bit(std::uint32_t size0, std::uint32_t total);
  const std::optional<IoError>& failure() const { return failure_; }
  std::uint64_t bytes_past_end() const { return past_end_; }

 private:
  std::uint8_t byte() {
    if (avail_.empty()) return refill();
    std::uint8_t b = avail_.front();
    avail_ = avail_.subspan(1);
    return b;
  }
  std::uint8_t refill();
  void normalize() {
    while (range_ < (1u << 24)) {
      code_ = code_ << 8 | byte();
      range_ <<= 8;
    }
  }

  BufferedReader input_;
  // Bytes of input_'s buffer not yet decoded (all of them are consumed from
  // input_ at once; they stay in place until the next fill).
  std::span<const std::uint8_t> avail_;
  std::optional<IoError> failure_;
  std::uint64_t past_end_ = 0;
  std::uint32_t range_ = 0xFFFFFFFF, code_ = 0;
};

class Ppmd7Model {
 public:
  Ppmd7Model();
  ~Ppmd7Model();
  Ppmd7Model(const Ppmd7Model&) = delete;
  Ppmd7Model& operator=(const Ppmd7Model&) = delete;

  // Reserves the model's memory; false when it cannot be had.
  bool allocate(std::uint32_t size);
  void init(unsigned max_order);
  // The next symbol (0..255), -1 at the end mark, -2 for damaged data.
  // RangeDecoder is 7z's (Ppmd7RangeDecoder) or RAR's (Rar29RangeDecoder).
  template <class RangeDecoder>
  int decode_symbol(RangeDecoder& rc);

 private:
  struct State;
  struct Context;
  struct See {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
  };

  State* state(std::uint32_t ref) const;
  Context* context(std::uint32_t ref) const;
  std::uint32_t ref(const void* p) const { return std::uint32_t(static_cast<const std::uint8_t*>(p) - base_); }
  static State* one_state(Context* c);
  // A reference that can be a context: inside the units area, on a unit.
  bool is_unit(std::uint32_t ref) const;
  // The state of `symbol` in a context of several states, or null.
  State* find_symbol(Context* c, std::uint8_t symbol) const;
  static std::uint32_t successor(const State* s);
  static void set_successor(State* s, std::uint32_t v);

  unsigned i2u(unsigned indx) const { return indx2units_[indx]; }
  unsigned u2i(unsigned nu) const { return units2indx_[nu - 1]; }
  void insert_node(std::uint32_t node, unsigned indx);
  std::uint32_t remove_node(unsigned indx);
  void split_block(std::uint32_t ptr, unsigned old_indx, unsigned new_indx);
  void glue_free_blocks();
  std::uint32_t alloc_units_rare(unsigned indx);
  std::uint32_t alloc_units(unsigned indx);
  std::uint32_t shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu);
  std::uint32_t alloc_context();

  void restart_model();
  std::uint32_t create_successors(bool skip);
  void update_model();
  void rescale();
  void next_context();
  void update1();
  void update1_0();
  void update_bin();
  void update2();
  See* make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq);

  // Memory: refs are byte offsets from base_; 0 is the null ref.
  std::uint8_t* mem_ = nullptr;
  std::uint8_t* base_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t align_offset_ = 0;
  std::uint32_t text_ = 0, units_start_ = 0, lo_unit_ = 0, hi_unit_ = 0;
  std::uint32_t glue_count_ = 0;
  std::uint32_t free_list_[38] = {};
  std::uint8_t indx2units_[38];
  std::uint8_t units2indx_[128];

  std::uint32_t min_context_ = 0, max_context_ = 0;
  State* found_state_ = nullptr;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0, hi_bits_flag_ = 0;
  std::int32_t run_length_ = 0, init_rl_ = 0;

  std::uint8_t ns2indx_[256];
  std::uint8_t ns2bs_indx_[256];
  std::uint8_t hb2flag_[256];
  See dummy_see_{};
  See see_[25][16];
  std::uint16_t bin_summ_[128][64];
};

// A reader of `out_size` bytes of PPMd data of model `order` and `memory`
// bytes; OutOfMemory when the model's memory cannot be had.
IoResult<std::unique_ptr<Reader>> make_ppmd7_decoder(std::unique_ptr<Reader> input, unsigned order,
                                                     std::uint32_t memory, std::uint64_t out_size);

}  // namespace hz::codec
