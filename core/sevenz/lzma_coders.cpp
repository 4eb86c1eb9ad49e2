/*
 * Opens 7z's LZMA, LZMA2, branch-converter and Delta coders on liblzma's raw decoder.
 * LiblzmaReader pumps an InputBuffer through lzma_code on each read. open_lzma and open_lzma2 turn
 * the 7z property bytes into a dictionary size that dict_for checks against max_memory.
 * open_branch_filter puts the filter in front of an LZMA2 decoder fed by StoredLzma2, which wraps
 * the raw input as stored LZMA2 chunks.
 */
#include "sevenz/lzma_coders.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>

#include "sevenz/coders.h"

namespace hz::sevenz {

namespace {

// liblzma's no-progress result is reported as truncated data; any other code not listed becomes a
// generic data error.
IoError lzma_failure(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR:
      return IoError::make(IoErrorKind::OutOfMemory, "out of memory");
    case LZMA_BUF_ERROR:
      return truncated_data();
    case LZMA_OPTIONS_ERROR:
      return corrupt_data("unsupported LZMA options");
    default:
      return corrupt_data("LZMA data error");
  }
}

class LiblzmaReader final : public Reader {
 public:
  explicit LiblzmaReader(std::unique_ptr<Reader> input) : in_(std::move(input)) {}
  ~LiblzmaReader() override { lzma_end(&strm_); }

  bool init(const lzma_filter* filters) { return lzma_raw_decoder(&strm_, filters) == LZMA_OK; }

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (end_ || buf.empty()) return std::size_t{0};
    std::size_t want = std::min<std::size_t>(buf.size(), std::size_t{1} << 30);
    strm_.next_out = buf.data();
    strm_.avail_out = want;
    // The loop runs until at least one byte is produced or the stream ends, so a read returns 0
    // only at the end. Each pass refills the buffer, hands liblzma everything buffered, then
    // consumes what it used.
    while (strm_.avail_out == want) {
      HZ_TRY(in_.fill());
      strm_.next_in = in_.data();
      strm_.avail_in = in_.size();
      lzma_ret r = lzma_code(&strm_, LZMA_RUN);
      std::size_t used = in_.size() - strm_.avail_in;
      in_.consume(used);
      if (r == LZMA_STREAM_END) {
        end_ = true;
        break;
      }
      if (r != LZMA_OK) return unexpected(lzma_failure(r));
      // No input used, no output and the input at its end means the stream stopped before its end
      // marker.
      if (used == 0 && strm_.avail_out == want && in_.eof()) return unexpected(truncated_data());
    }
    return want - strm_.avail_out;
  }

 private:
  InputBuffer in_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool end_ = false;
};

// The dictionary never needs to be larger than the data it decodes.
SevenZResult<std::uint32_t> dict_for(std::uint64_t dict, std::uint64_t out_size, std::uint64_t max_memory) {
  // For example, a 64 MiB dictionary for 1000 bytes of output shrinks to min(dict, out_size) =
  // 1000, then is lifted to LZMA_DICT_SIZE_MIN. The limit error reports both sizes in KiB, and the
  // result is clamped to 32 bits.
  std::uint64_t d = std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min(dict, out_size));
  if (d > max_memory)
    return unexpected(SevenZError::over_limit(SevenZErrorKind::MaxMemLimited, max_memory / 1024, d / 1024));
  return std::uint32_t(std::min<std::uint64_t>(d, 0xFFFFFFFFu));
}

SevenZResult<std::unique_ptr<Reader>> start(std::unique_ptr<Reader> input, const lzma_filter* filters,
                                            const char* what) {
  auto r = std::make_unique<LiblzmaReader>(std::move(input));
  if (!r->init(filters)) return unexpected(SevenZError::with_text(SevenZErrorKind::Unsupported, what));
  return std::unique_ptr<Reader>(std::move(r));
}

// Hands the input to liblzma as an LZMA2 stream of stored chunks, so that a
// filter can run in front of it.
class StoredLzma2 final : public Reader {
 public:
  explicit StoredLzma2(std::unique_ptr<Reader> input) : input_(std::move(input)), chunk_(kChunk) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::size_t out = 0;
    while (out < buf.size()) {
      if (head_pos_ < head_len_) {
        std::size_t n = std::min(head_len_ - head_pos_, buf.size() - out);
        std::memcpy(buf.data() + out, head_ + head_pos_, n);
        head_pos_ += n;
        out += n;
        continue;
      }
      if (pos_ < len_) {
        std::size_t n = std::min(len_ - pos_, buf.size() - out);
        std::memcpy(buf.data() + out, chunk_.data() + pos_, n);
        pos_ += n;
        out += n;
        continue;
      }
      // New input is read only when nothing has been copied yet, so a read never waits for more
      // input once it has bytes to return. Once the end marker is drained, reads return 0.
      if (ended_ || out > 0) break;
      len_ = HZ_TRY(read_full(*input_, chunk_));
      pos_ = 0;
      head_pos_ = 0;
      if (len_ == 0) {
        head_[0] = 0x00;  // end of the LZMA2 stream
        head_len_ = 1;
        ended_ = true;
      } else {
        // Control byte 0x01 is a stored chunk with a dictionary reset and 0x02 one without. The
        // next two bytes hold the size minus one, big-endian, which fits because kChunk is 64 KiB,
        // so len_ - 1 is at most 0xFFFF.
        head_[0] = first_ ? 0x01 : 0x02;  // stored chunk, with a dictionary reset first
        head_[1] = std::uint8_t((len_ - 1) >> 8);
        head_[2] = std::uint8_t(len_ - 1);
        head_len_ = 3;
        first_ = false;
      }
    }
    return out;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  std::unique_ptr<Reader> input_;
  std::vector<std::uint8_t> chunk_;
  std::size_t pos_ = 0, len_ = 0;
  std::uint8_t head_[3] = {};
  std::size_t head_pos_ = 0, head_len_ = 0;
  bool first_ = true;
  bool ended_ = false;
};

}  // namespace

SevenZResult<std::unique_ptr<Reader>> open_lzma(std::span<const std::uint8_t> props, std::unique_ptr<Reader> input,
                                                std::uint64_t out_size, std::uint64_t max_memory) {
  if (props.size() < 5) return unexpected(SevenZError::with_text(SevenZErrorKind::Unsupported, "LZMA properties"));
  unsigned d = props[0];
  // The first property byte packs (pb * 5 + lp) * 9 + lc, so it is below 225; for example, 0x5D =
  // 93 gives lc 3, lp 0 and pb 2.
  if (d >= 9 * 5 * 5) return unexpected(SevenZError::with_text(SevenZErrorKind::Unsupported, "LZMA properties"));
  lzma_options_lzma opt{};
  opt.lc = d % 9;
  opt.lp = (d / 9) % 5;
  opt.pb = d / 45;
  std::uint64_t dict =
      props[1] | std::uint32_t(props[2]) << 8 | std::uint32_t(props[3]) << 16 | std::uint32_t(props[4]) << 24;
  opt.dict_size = HZ_TRY(dict_for(dict, out_size, max_memory));
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  return start(std::move(input), filters, "LZMA properties");
}

SevenZResult<std::unique_ptr<Reader>> open_lzma2(std::span<const std::uint8_t> props, std::unique_ptr<Reader> input,
                                                 std::uint64_t out_size, std::uint64_t max_memory) {
  if (props.empty() || props[0] > 40)
    return unexpected(SevenZError::with_text(SevenZErrorKind::Unsupported, "LZMA2 properties"));
  unsigned p = props[0];
  // Even p gives 2 << (p / 2 + 11) and odd p gives 3 << (p / 2 + 11): p = 0 is 4 KiB, p = 18 is 2
  // MiB and p = 19 is 3 MiB, while p = 40 stands for the largest 32-bit size.
  std::uint64_t dict = p == 40 ? 0xFFFFFFFFu : std::uint64_t(2 | (p & 1)) << (p / 2 + 11);
  lzma_options_lzma opt{};
  opt.dict_size = HZ_TRY(dict_for(dict, out_size, max_memory));
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  return start(std::move(input), filters, "LZMA2 properties");
}

SevenZResult<std::unique_ptr<Reader>> open_branch_filter(BranchFilter filter, std::span<const std::uint8_t> props,
                                                         std::unique_ptr<Reader> input) {
  lzma_options_bcj bcj{};
  lzma_options_delta delta{};
  lzma_filter first{LZMA_VLI_UNKNOWN, nullptr};
  if (filter == BranchFilter::Delta) {
    delta.type = LZMA_DELTA_TYPE_BYTE;
    // The Delta distance is the property byte plus one (1 to 256), or 1 when no property is given.
    delta.dist = props.empty() ? 1 : props[0] + 1u;
    first = {LZMA_FILTER_DELTA, &delta};
  } else {
    // kIds follows BranchFilter's order from X86 to Sparc, so the enum value indexes it; Delta is
    // handled above and never reaches here.
    static constexpr lzma_vli kIds[] = {LZMA_FILTER_X86,      LZMA_FILTER_POWERPC, LZMA_FILTER_IA64, LZMA_FILTER_ARM,
                                        LZMA_FILTER_ARMTHUMB, LZMA_FILTER_ARM64,   LZMA_FILTER_SPARC};
    first.id = kIds[static_cast<int>(filter)];
    // A start offset is taken only from exactly four property bytes; otherwise the options stay
    // null.
    if (props.size() == 4) {
      bcj.start_offset =
          props[0] | std::uint32_t(props[1]) << 8 | std::uint32_t(props[2]) << 16 | std::uint32_t(props[3]) << 24;
      first.options = &bcj;
    }
  }
  lzma_options_lzma stored{};
  // StoredLzma2 emits only stored chunks, so the smallest dictionary is enough for the LZMA2
  // stage.
  stored.dict_size = LZMA_DICT_SIZE_MIN;
  lzma_filter filters[] = {first, {LZMA_FILTER_LZMA2, &stored}, {LZMA_VLI_UNKNOWN, nullptr}};
  return start(std::make_unique<StoredLzma2>(std::move(input)), filters, "filter properties");
}

}  // namespace hz::sevenz
