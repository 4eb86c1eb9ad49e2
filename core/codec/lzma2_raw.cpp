/*
 * Wraps liblzma's raw LZMA2 encoder with preset options whose lc, lp and pb are fixed, and maps
 * liblzma return codes to io failures. run() loops over the sink: it asks for space, steps the
 * coder and reports what was filled, and it stops at the stream's end or, without finish, once the
 * input is in and space was left over.
 */
#include "codec/lzma2_raw.h"

#include <algorithm>
#include <new>
#include <string>

namespace hz::codec {

IoError lzma2_encoder_failure(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return IoError::make(IoErrorKind::OutOfMemory, "LZMA2 encoder: cannot allocate memory");
    case LZMA_OPTIONS_ERROR:
      return IoError::make(IoErrorKind::InvalidInput, "LZMA2 encoder: unsupported options");
    default:
      return IoError::make(IoErrorKind::Other, "LZMA2 encoder: internal error " + std::to_string(ret));
  }
}

IoResult<lzma_options_lzma> lzma2_preset_options(std::uint32_t preset) {
  lzma_options_lzma opt{};
  // A preset above 9 is taken as 9; lzma_lzma_preset answers true when it cannot supply the
  // preset.
  if (lzma_lzma_preset(&opt, std::min<std::uint32_t>(preset, 9))) {
    return unexpected(lzma2_encoder_failure(LZMA_OPTIONS_ERROR));
  }
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  return opt;
}

IoResult<std::unique_ptr<RawLzma2Encoder>> RawLzma2Encoder::create(std::uint32_t preset) {
  auto opt = HZ_TRY(lzma2_preset_options(preset));
  std::unique_ptr<RawLzma2Encoder> enc(new (std::nothrow) RawLzma2Encoder());
  if (!enc) return unexpected(lzma2_encoder_failure(LZMA_MEM_ERROR));
  // The filter chain is ended by an LZMA_VLI_UNKNOWN entry.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_ret ret = enc->coder_.start_raw_encoder(filters);
  if (ret != LZMA_OK) return unexpected(lzma2_encoder_failure(ret));
  return enc;
}

std::uint64_t RawLzma2Encoder::memory_usage(std::uint32_t preset) {
  auto opt = lzma2_preset_options(preset);
  if (!opt) return 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &*opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  const std::uint64_t usage = lzma_raw_encoder_memusage(filters);
  // Both options that cannot be built and a usage that liblzma cannot state give 0.
  return usage == UINT64_MAX ? 0 : usage;
}

RawLzma2Encoder::~RawLzma2Encoder() = default;

IoResult<void> RawLzma2Encoder::run(std::span<const std::uint8_t> in, bool finish, Lzma2Sink& sink) {
  // liblzma reports a second call in a row that moves nothing as an error.
  if (in.empty() && !finish) return {};
  const CodeMode mode = finish ? CodeMode::Finish : CodeMode::Run;
  while (true) {
    std::span<std::uint8_t> room = HZ_TRY(sink.space());
    const CoderStep s = coder_.step(in, room, mode);
    if (s.status != CoderStatus::Ok && s.status != CoderStatus::End) {
      return unexpected(lzma2_encoder_failure(static_cast<lzma_ret>(s.code)));
    }
    HZ_TRY(sink.filled(s.produced));
    in = in.subspan(s.consumed);
    if (s.status == CoderStatus::End) return {};
    // Without finish, the coder is done for now once the input is in and
    // the output did not fill the space.
    if (!finish && in.empty() && s.produced != room.size()) return {};
    // A step without progress would only repeat unchanged, so it is answered as an internal error.
    if (!s.moved()) return unexpected(lzma2_encoder_failure(LZMA_PROG_ERROR));
  }
}

}  // namespace hz::codec
