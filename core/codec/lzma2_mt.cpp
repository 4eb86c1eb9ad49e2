#include "codec/lzma2_mt.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "codec/lzma2_piece.h"
#include "codec/lzma2_raw.h"

namespace hz::codec {

namespace {

constexpr std::size_t kOutBuf = 64 * 1024;  // one-thread mode
constexpr std::uint64_t kMinChunk = 1 << 20;
// The input handed to a worker at a time.
constexpr std::size_t kSlice = 1 << 20;
// How far the piece being filled runs ahead of its worker while no further
// piece could start: enough that the worker never waits for the caller.
constexpr std::uint64_t kAhead = 8 * kSlice;
// How often a wait for the workers looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelPoll{20};

}  // namespace

std::uint32_t lzma_preset_dict_size(std::uint32_t preset) {
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, std::min<std::uint32_t>(preset, 9))) return 1u << 23;
  return opt.dict_size;
}

std::uint32_t lzma2_pieces_within(std::uint64_t budget, std::uint32_t preset, std::uint64_t chunk,
                                  std::uint32_t workers) {
  workers = std::max<std::uint32_t>(workers, 1);
  if (budget == 0) return workers;
  const std::uint64_t each = RawLzma2Encoder::memory_usage(preset) + std::max(chunk, kMinChunk);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(budget / each, 1, workers));
}

std::uint8_t lzma2_dict_prop(std::uint32_t dict) {
  for (std::uint8_t p = 0; p < 40; ++p) {
    std::uint64_t size = std::uint64_t(2 | (p & 1)) << (p / 2 + 11);
    if (size >= dict) return p;
  }
  return 40;
}

// The one-thread mode: one stream written out through a small buffer.
class Lzma2Encoder::Single final : public Lzma2Sink {
 public:
  Single(std::unique_ptr<RawLzma2Encoder> encoder, Writer& out) : encoder_(std::move(encoder)), out_(out) {}

  IoResult<void> run(std::span<const std::uint8_t> data, bool finish) { return encoder_->run(data, finish, *this); }
  IoResult<std::span<std::uint8_t>> space() override { return std::span<std::uint8_t>(buf_); }
  IoResult<void> filled(std::size_t n) override {
    if (n == 0) return {};
    return write_all(out_, std::span<const std::uint8_t>(buf_.data(), n));
  }

 private:
  std::unique_ptr<RawLzma2Encoder> encoder_;
  Writer& out_;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(kOutBuf);
};

Lzma2Encoder::Lzma2Encoder(const Lzma2Settings& settings, Writer& out) : settings_(settings), out_(out) {}

Lzma2Encoder::~Lzma2Encoder() {
  // Abandoned before finish: every worker is told first, then each is
  // waited for.
  for (auto& piece : pieces_) piece->stop();
  pieces_.clear();
}

IoResult<std::unique_ptr<Lzma2Encoder>> Lzma2Encoder::create(const Lzma2Settings& settings, Writer& out) {
  try {
    HZ_TRY(lzma2_preset_options(settings.preset));
    std::unique_ptr<Lzma2Encoder> enc(new Lzma2Encoder(settings, out));
    if (settings.workers <= 1) {
      enc->single_ = std::make_unique<Single>(HZ_TRY(RawLzma2Encoder::create(settings.preset)), out);
    } else {
      enc->settings_.chunk = std::max(settings.chunk, kMinChunk);
      enc->under_way_ =
          lzma2_pieces_within(settings.memory_budget, settings.preset, enc->settings_.chunk, settings.workers);
      enc->slice_ = std::make_unique<ByteBlock>();
      enc->wakeup_ = std::make_shared<Lzma2Wakeup>();
      enc->pool_ = std::make_shared<BlockPool>(kSlice);
    }
    return enc;
  } catch (const std::bad_alloc&) {
    return unexpected(lzma2_encoder_failure(LZMA_MEM_ERROR));
  }
}

std::uint8_t Lzma2Encoder::dict_prop() const { return lzma2_dict_prop(lzma_preset_dict_size(settings_.preset)); }

IoResult<void> Lzma2Encoder::check_cancel() const {
  if (settings_.cancel != nullptr && settings_.cancel->load(std::memory_order_relaxed)) {
    return unexpected(IoError::cancelled());
  }
  return {};
}

IoResult<void> Lzma2Encoder::write(std::span<const std::uint8_t> data) {
  if (single_) return single_->run(data, false);
  while (!data.empty()) {
    if (!filling_) HZ_TRY(open_piece());
    if (!slice_->data) *slice_ = HZ_TRY(pool_->take());
    // A slice ends where its piece does.
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(kSlice, settings_.chunk - handed_));
    const std::size_t room = std::min(limit - slice_->size, data.size());
    std::memcpy(slice_->data.get() + slice_->size, data.data(), room);
    slice_->size += room;
    data = data.subspan(room);
    if (slice_->size == limit) HZ_TRY(hand_over_slice());
  }
  return {};
}

std::uint32_t Lzma2Encoder::busy() const {
  std::uint32_t n = 0;
  for (const auto& piece : pieces_) n += piece->encoding() ? 1 : 0;
  return n;
}

template <typename Done>
IoResult<void> Lzma2Encoder::write_until(Done done) {
  while (true) {
    const std::uint64_t seen = wakeup_->now();
    HZ_TRY(write_ready());
    if (done()) return {};
    HZ_TRY(check_cancel());
    wakeup_->wait_after(seen, kCancelPoll);
  }
}

IoResult<void> Lzma2Encoder::open_piece() {
  // A worker must be free, and at most one piece may wait, complete, for
  // those before it.
  HZ_TRY(write_until([&] { return pieces_.size() <= under_way_ && busy() < under_way_; }));
  auto piece = HZ_TRY(Lzma2Piece::start(settings_.preset, wakeup_, pool_));
  try {
    pieces_.push_back(std::move(piece));
    peak_under_way_ = std::max(peak_under_way_, busy());
  } catch (const std::bad_alloc&) {
    return unexpected(lzma2_encoder_failure(LZMA_MEM_ERROR));
  }
  handed_ = 0;
  filling_ = true;
  return {};
}

IoResult<void> Lzma2Encoder::hand_over_slice() {
  handed_ += slice_->size;
  HZ_TRY(pieces_.back()->feed(std::move(*slice_)));
  *slice_ = {};
  if (handed_ == settings_.chunk) {
    pieces_.back()->end_input();
    filling_ = false;
    return write_ready();
  }
  // Reading further ahead only holds input while every worker is busy;
  // once one is free, the rest of this piece is read at once so that the
  // next can start.
  Lzma2Piece& filling = *pieces_.back();
  return write_until([&] { return filling.waiting_input() <= kAhead || busy() < under_way_; });
}

IoResult<void> Lzma2Encoder::write_ready() {
  while (!pieces_.empty()) {
    std::vector<ByteBlock> blocks;
    const bool complete = HZ_TRY(pieces_.front()->take(blocks));
    for (auto& block : blocks) {
      HZ_TRY(write_all(out_, block.bytes()));
      pool_->give(std::move(block));
    }
    if (!complete) return {};
    pieces_.pop_front();
  }
  return {};
}

IoResult<void> Lzma2Encoder::finish() {
  HZ_TRY(check_cancel());
  if (single_) return single_->run({}, true);
  if (filling_) {
    if (slice_->size > 0) HZ_TRY(pieces_.back()->feed(std::move(*slice_)));
    *slice_ = {};
    pieces_.back()->end_input();
    filling_ = false;
  }
  HZ_TRY(write_until([&] { return pieces_.empty(); }));
  static constexpr std::uint8_t kEnd[1] = {0};
  return write_all(out_, kEnd);
}

}  // namespace hz::codec
