#include "sevenz/lzma_coders.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "codec/lzma2_segments.h"
#include "codec/lzma_coder.h"
#include "codec/step_decoder.h"
#include "sevenz/coders.h"

namespace hz::sevenz {

namespace {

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

class LiblzmaReader final : public codec::StepDecoder {
 public:
  explicit LiblzmaReader(std::unique_ptr<Reader> input) : StepDecoder(std::move(input), kCoderInput) {}

  bool init(const lzma_filter* filters) { return coder_.start_raw_decoder(filters) == LZMA_OK; }

 protected:
  IoResult<codec::DecodeStep> step(std::span<std::uint8_t> out) override {
    auto in = HZ_TRY(input_.fill_buf());
    codec::CoderStep s = coder_.step(in, out, codec::CodeMode::Run);
    input_.consume(s.consumed);
    if (s.status == codec::CoderStatus::End) return codec::DecodeStep{s.produced, true};
    // What was decoded before a failure is handed out first.
    if (s.status != codec::CoderStatus::Ok) return fail_after(s.produced, lzma_failure(lzma_ret(s.code)));
    if (s.moved()) return codec::DecodeStep{s.produced, false};
    if (in.empty()) return unexpected(truncated_data());
    return unexpected(lzma_failure(LZMA_DATA_ERROR));
  }

 private:
  codec::LzmaCoder coder_;
};

// The dictionary never needs to be larger than the data it decodes.
SevenZResult<std::uint32_t> dict_for(std::uint64_t dict, std::uint64_t out_size, std::uint64_t max_memory) {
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
      if (ended_ || out > 0) break;
      len_ = HZ_TRY(read_full(*input_, chunk_));
      pos_ = 0;
      head_pos_ = 0;
      if (len_ == 0) {
        head_[0] = 0x00;  // end of the LZMA2 stream
        head_len_ = 1;
        ended_ = true;
      } else {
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
                                                 std::uint64_t out_size, std::uint64_t max_memory, unsigned threads) {
  if (props.empty() || props[0] > 40)
    return unexpected(SevenZError::with_text(SevenZErrorKind::Unsupported, "LZMA2 properties"));
  unsigned p = props[0];
  std::uint64_t dict = p == 40 ? 0xFFFFFFFFu : std::uint64_t(2 | (p & 1)) << (p / 2 + 11);
  lzma_options_lzma opt{};
  opt.dict_size = HZ_TRY(dict_for(dict, out_size, max_memory));
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Streams reset at block boundaries decode block by block on several threads.
  return codec::make_lzma2_decoder(
      std::move(input), {opt.dict_size, out_size, threads},
      [&](std::unique_ptr<Reader> in) { return start(std::move(in), filters, "LZMA2 properties"); });
}

SevenZResult<std::unique_ptr<Reader>> open_branch_filter(BranchFilter filter, std::span<const std::uint8_t> props,
                                                         std::unique_ptr<Reader> input) {
  lzma_options_bcj bcj{};
  lzma_options_delta delta{};
  lzma_filter first{LZMA_VLI_UNKNOWN, nullptr};
  if (filter == BranchFilter::Delta) {
    delta.type = LZMA_DELTA_TYPE_BYTE;
    delta.dist = props.empty() ? 1 : props[0] + 1u;
    first = {LZMA_FILTER_DELTA, &delta};
  } else {
    static constexpr lzma_vli kIds[] = {LZMA_FILTER_X86,      LZMA_FILTER_POWERPC, LZMA_FILTER_IA64, LZMA_FILTER_ARM,
                                        LZMA_FILTER_ARMTHUMB, LZMA_FILTER_ARM64,   LZMA_FILTER_SPARC};
    first.id = kIds[static_cast<int>(filter)];
    if (props.size() == 4) {
      bcj.start_offset =
          props[0] | std::uint32_t(props[1]) << 8 | std::uint32_t(props[2]) << 16 | std::uint32_t(props[3]) << 24;
      first.options = &bcj;
    }
  }
  lzma_options_lzma stored{};
  stored.dict_size = LZMA_DICT_SIZE_MIN;
  lzma_filter filters[] = {first, {LZMA_FILTER_LZMA2, &stored}, {LZMA_VLI_UNKNOWN, nullptr}};
  return start(std::make_unique<StoredLzma2>(std::move(input)), filters, "filter properties");
}

}  // namespace hz::sevenz
