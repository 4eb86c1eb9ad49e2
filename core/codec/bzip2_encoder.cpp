// bzip2 with a block size of level x 100,000 bytes and work factor 30.
#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "codec/stream_encoder_impl.h"

namespace hz::codec_detail {
namespace {

constexpr int kWorkFactor = 30;

const char* bzip2_failure_text(int ret) {
  switch (ret) {
    case BZ_SEQUENCE_ERROR:
      return "bzip2: sequence of operations invalid";
    case BZ_PARAM_ERROR:
      return "bzip2: invalid parameters";
    case BZ_MEM_ERROR:
      return "bzip2: out of memory";
    default:
      return "bzip2: internal error";
  }
}

class Bzip2Encoder final : public CoderEncoder {
 public:
  explicit Bzip2Encoder(std::unique_ptr<Writer> out) : CoderEncoder(std::move(out)) { std::memset(&s_, 0, sizeof s_); }
  ~Bzip2Encoder() override {
    if (ready_) BZ2_bzCompressEnd(&s_);
  }

  int init(std::uint32_t level) {
    int ret = BZ2_bzCompressInit(&s_, static_cast<int>(level), 0, kWorkFactor);
    ready_ = ret == BZ_OK;
    return ret;
  }

 protected:
  IoResult<CodeStep> code(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode) override {
    std::size_t in_len = std::min<std::size_t>(in.size(), UINT_MAX / 2);
    std::size_t out_len = std::min<std::size_t>(out.size(), UINT_MAX / 2);
    s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    s_.avail_in = static_cast<unsigned>(in_len);
    s_.next_out = reinterpret_cast<char*>(out.data());
    s_.avail_out = static_cast<unsigned>(out_len);
    int action = mode == CodeMode::Run ? BZ_RUN : mode == CodeMode::Flush ? BZ_FLUSH : BZ_FINISH;
    int ret = BZ2_bzCompress(&s_, action);
    CodeStep step{in_len - s_.avail_in, out_len - s_.avail_out, false};
    switch (ret) {
      case BZ_RUN_OK:  // also the answer once a flush is complete
        step.done = mode == CodeMode::Flush;
        return step;
      case BZ_FLUSH_OK:
      case BZ_FINISH_OK:
        return step;
      case BZ_STREAM_END:
        step.done = true;
        return step;
      default:
        return unexpected(encoder_failure(bzip2_failure_text(ret)));
    }
  }

 private:
  bz_stream s_;
  bool ready_ = false;
};

}  // namespace

ArchiveResult<std::unique_ptr<StreamEncoder>> make_bzip2_encoder(std::unique_ptr<Writer> out, std::uint32_t level) {
  auto enc = std::make_unique<Bzip2Encoder>(std::move(out));
  int ret = enc->init(level);
  if (ret == BZ_MEM_ERROR) return unexpected(error_from_io(IoError::make(IoErrorKind::OutOfMemory, {})));
  if (ret != BZ_OK) return unexpected(ArchiveError::other(bzip2_failure_text(ret)));
  return std::unique_ptr<StreamEncoder>(std::move(enc));
}

}  // namespace hz::codec_detail
