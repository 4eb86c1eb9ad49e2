// The RAR 2.9 decoder (RAR 3.x and 4.x archives, unpack version 29): LZ
// blocks under four Huffman tables, PPMd (variant H) blocks, and the
// standard filters. One decoder decodes one entry after another; for an
// entry of a solid stream it keeps the window, the tables, the PPMd model
// and the filters of the entry before.
//
// Memory: a 4 MiB window (the format's largest dictionary), the filters'
// 256 KiB work area, and the PPMd model at the size the stream asks for
// (at most 256 MiB).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "codec/ppmd7.h"
#include "codec/rar29_filters.h"
#include "codec/rar29_huffman.h"
#include "codec/rar29_input.h"
#include "codec/rar29_range.h"
#include "io/stream.h"

namespace hz::codec {

class Rar29Decoder {
 public:
  Rar29Decoder();
  ~Rar29Decoder();
  Rar29Decoder(const Rar29Decoder&) = delete;
  Rar29Decoder& operator=(const Rar29Decoder&) = delete;

  // Decodes one entry: its packed data from `packed`, at most `size` bytes
  // to `out`. With `solid` it continues the stream of the entry decoded
  // before; without, it starts afresh. `cancelled` (may be empty) is asked
  // between blocks of output. Damaged data is an InvalidData failure; after
  // any failure the stream cannot be continued (a later solid entry fails
  // too) until an entry starts afresh.
  IoResult<void> decode(Reader& packed, std::uint64_t size, bool solid, Writer& out,
                        const std::function<bool()>& cancelled = {});

 private:
  struct PendingFilter {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    bool next_window = false;
    std::uint32_t r[7] = {};
    std::uint32_t program = 0;  // index into programs_
  };
  enum class Stop : std::uint8_t { Running, EndOfEntry, Damaged, Failed };

  bool reset();
  void init_filters();
  bool read_tables();
  Stop read_end_of_block();
  bool read_filter_lz();
  bool read_filter_ppm();
  bool add_filter(std::uint8_t first, std::span<const std::uint8_t> code);
  bool run_filter(const PendingFilter& f, Rar29FilterOutput& result);
  int ppm_char();
  bool start_ppm();

  Stop step_lz();
  Stop step_ppm();
  void copy(std::uint32_t length, std::uint32_t distance);
  void put_literal(std::uint8_t b) {
    window_.get()[ptr_] = b;
    ptr_ = (ptr_ + 1) & kMask;
  }
  void remember(std::uint32_t distance, std::uint32_t length);

  // Output: everything decoded since the last write, through the filters
  // that are due.
  bool flush();
  bool write_area(std::uint32_t from, std::uint32_t to);
  bool emit(const std::uint8_t* p, std::size_t n);

  static constexpr std::uint32_t kWindowSize = 4u << 20;
  static constexpr std::uint32_t kMask = kWindowSize - 1;

  // The window is mapped memory: its pages cost nothing until used, and
  // every new decoder starts on zeros without clearing 4 MiB.
  struct Unmap {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, Unmap> window_;
  std::uint32_t ptr_ = 0, wr_ = 0;
  bool wrapped_ = false;  // the window has been filled once since the last reset

  Rar29Input in_;
  Writer* out_ = nullptr;
  std::optional<IoError> write_failure_;
  bool filter_damaged_ = false;
  std::uint64_t dest_size_ = 0, written_ = 0;

  // LZ state.
  Rar29Huffman main_, dist_, low_dist_, rep_len_;
  std::uint8_t old_lengths_[404] = {};
  bool tables_read_ = false;
  std::uint32_t old_dist_[4] = {};
  std::uint32_t last_dist_ = 0, last_length_ = 0;
  std::uint32_t prev_low_dist_ = 0, low_dist_repeats_ = 0;

  // PPMd state.
  bool ppm_block_ = false;
  bool ppm_ready_ = false;
  int ppm_escape_ = 2;
  std::uint32_t ppm_memory_ = 0;
  std::unique_ptr<Ppmd7Model> ppm_;
  Rar29RangeDecoder rc_;

  // Filters: the programs defined so far (nothing for one that is not
  // standard), each one's last block length, and the blocks waiting to be
  // filtered.
  std::vector<std::optional<Rar29Filter>> programs_;
  std::vector<std::uint32_t> program_lengths_;
  std::uint32_t last_program_ = 0;
  std::vector<PendingFilter> pending_;
  std::vector<std::uint8_t> vm_;
  std::vector<std::uint8_t> scratch_;

  bool broken_ = true;  // no stream to continue
};

}  // namespace hz::codec
