#include "codec/lzma2_mt.h"

#include <lzma.h>

#include <algorithm>
#include <new>
#include <string>
#include <system_error>

namespace hz::codec {

namespace {

constexpr std::size_t kOutBuf = 64 * 1024;
constexpr std::uint64_t kMinChunk = 1 << 20;

IoError lzma_failure(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return IoError::make(IoErrorKind::OutOfMemory, "LZMA2 encoder: cannot allocate memory");
    case LZMA_OPTIONS_ERROR:
      return IoError::make(IoErrorKind::InvalidInput, "LZMA2 encoder: unsupported options");
    default:
      return IoError::make(IoErrorKind::Other, "LZMA2 encoder: internal error " + std::to_string(ret));
  }
}

IoError out_of_memory() { return IoError::make(IoErrorKind::OutOfMemory, "LZMA2 encoder: cannot allocate memory"); }

// The preset's settings with the literal and position bits fixed at 3, 0, 2.
IoResult<lzma_options_lzma> preset_options(std::uint32_t preset) {
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, std::min<std::uint32_t>(preset, 9))) return unexpected(lzma_failure(LZMA_OPTIONS_ERROR));
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  return opt;
}

// One independent LZMA2 run over a piece, without its end marker.
IoResult<std::vector<std::uint8_t>> compress_piece(lzma_options_lzma opt, std::vector<std::uint8_t> in) {
  try {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<std::uint8_t> out(lzma_stream_buffer_bound(in.size()));
    std::size_t out_pos = 0;
    lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &out_pos, out.size());
    if (ret != LZMA_OK) return unexpected(lzma_failure(ret));
    // The run ends with the one-byte end marker; the joined stream keeps only
    // the last one.
    if (out_pos == 0 || out[out_pos - 1] != 0) return unexpected(lzma_failure(LZMA_PROG_ERROR));
    out.resize(out_pos - 1);
    out.shrink_to_fit();
    return out;
  } catch (const std::bad_alloc&) {
    return unexpected(out_of_memory());
  }
}

}  // namespace

std::uint32_t lzma_preset_dict_size(std::uint32_t preset) {
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, std::min<std::uint32_t>(preset, 9))) return 1u << 23;
  return opt.dict_size;
}

std::uint8_t lzma2_dict_prop(std::uint32_t dict) {
  for (std::uint8_t p = 0; p < 40; ++p) {
    std::uint64_t size = std::uint64_t(2 | (p & 1)) << (p / 2 + 11);
    if (size >= dict) return p;
  }
  return 40;
}

// The one-thread mode: a streaming raw encoder.
struct Lzma2Encoder::Single {
  lzma_stream strm = LZMA_STREAM_INIT;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kOutBuf);
  ~Single() { lzma_end(&strm); }

  IoResult<void> code(Writer& out, std::span<const std::uint8_t> data, lzma_action action) {
    strm.next_in = data.data();
    strm.avail_in = data.size();
    while (true) {
      strm.next_out = buf.data();
      strm.avail_out = buf.size();
      lzma_ret ret = lzma_code(&strm, action);
      if (ret != LZMA_OK && ret != LZMA_STREAM_END) return unexpected(lzma_failure(ret));
      std::size_t produced = buf.size() - strm.avail_out;
      if (produced) HZ_TRY(write_all(out, std::span<const std::uint8_t>(buf.data(), produced)));
      if (ret == LZMA_STREAM_END) return {};
      if (action == LZMA_RUN && strm.avail_in == 0 && strm.avail_out != 0) return {};
    }
  }
};

Lzma2Encoder::Lzma2Encoder(const Lzma2Settings& settings, Writer& out) : settings_(settings), out_(out) {}

Lzma2Encoder::~Lzma2Encoder() = default;

IoResult<std::unique_ptr<Lzma2Encoder>> Lzma2Encoder::create(const Lzma2Settings& settings, Writer& out) {
  try {
    auto opt = HZ_TRY(preset_options(settings.preset));
    std::unique_ptr<Lzma2Encoder> enc(new Lzma2Encoder(settings, out));
    if (settings.workers <= 1) {
      enc->single_ = std::make_unique<Single>();
      lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
      lzma_ret ret = lzma_raw_encoder(&enc->single_->strm, filters);
      if (ret != LZMA_OK) return unexpected(lzma_failure(ret));
    } else {
      enc->settings_.chunk = std::max(settings.chunk, kMinChunk);
    }
    return enc;
  } catch (const std::bad_alloc&) {
    return unexpected(out_of_memory());
  }
}

std::uint8_t Lzma2Encoder::dict_prop() const { return lzma2_dict_prop(lzma_preset_dict_size(settings_.preset)); }

IoResult<void> Lzma2Encoder::write(std::span<const std::uint8_t> data) {
  if (single_) return single_->code(out_, data, LZMA_RUN);
  try {
    while (!data.empty()) {
      if (pending_.empty()) pending_.reserve(std::min<std::uint64_t>(settings_.chunk, 256u << 20));
      std::size_t room = static_cast<std::size_t>(
          std::min<std::uint64_t>(settings_.chunk - pending_.size(), static_cast<std::uint64_t>(data.size())));
      pending_.insert(pending_.end(), data.begin(), data.begin() + room);
      data = data.subspan(room);
      if (pending_.size() >= settings_.chunk) HZ_TRY(submit_piece());
    }
    return {};
  } catch (const std::bad_alloc&) {
    return unexpected(out_of_memory());
  }
}

IoResult<void> Lzma2Encoder::submit_piece() {
  while (running_.size() >= settings_.workers) HZ_TRY(drain_one());
  auto opt = HZ_TRY(preset_options(settings_.preset));
  try {
    running_.push_back(std::async(std::launch::async, compress_piece, opt, std::move(pending_)));
  } catch (const std::system_error& e) {
    return unexpected(
        IoError::make(IoErrorKind::Other, std::string("LZMA2 encoder: cannot start a worker: ") + e.what()));
  }
  pending_ = {};
  return {};
}

IoResult<void> Lzma2Encoder::drain_one() {
  Piece piece = running_.front().get();
  running_.pop_front();
  if (!piece) return unexpected(std::move(piece).error());
  return write_all(out_, *piece);
}

IoResult<void> Lzma2Encoder::finish() {
  if (single_) return single_->code(out_, {}, LZMA_FINISH);
  if (!pending_.empty()) HZ_TRY(submit_piece());
  while (!running_.empty()) HZ_TRY(drain_one());
  static constexpr std::uint8_t kEnd[1] = {0};
  return write_all(out_, kEnd);
}

}  // namespace hz::codec
