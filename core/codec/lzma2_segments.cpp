#include "codec/lzma2_segments.h"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/decode_ahead.h"
#include "codec/lzma_coder.h"
#include "io/append_read.h"

namespace hz::codec {

using Bytes = std::vector<std::uint8_t>;

namespace lzma2_detail {

// The stream from a segment start on: bytes already read, then the rest of
// the input, or the failure that ended reading it.
struct Handover {
  Bytes head;
  std::size_t pos = 0;
  std::unique_ptr<Reader> rest;
  std::optional<IoError> failure;
};

namespace {

class HandoverReader final : public Reader {
 public:
  explicit HandoverReader(std::shared_ptr<Handover> h) : h_(std::move(h)) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    Handover& h = *h_;
    if (h.pos < h.head.size()) {
      std::size_t n = std::min(buf.size(), h.head.size() - h.pos);
      std::memcpy(buf.data(), h.head.data() + h.pos, n);
      h.pos += n;
      return n;
    }
    if (h.failure) return unexpected(*h.failure);
    return h.rest ? h.rest->read(buf) : IoResult<std::size_t>(std::size_t{0});
  }

 private:
  std::shared_ptr<Handover> h_;
};

}  // namespace

std::pair<std::unique_ptr<Reader>, std::shared_ptr<Handover>> make_handover() {
  auto h = std::make_shared<Handover>();
  return {std::make_unique<HandoverReader>(h), h};
}

}  // namespace lzma2_detail

namespace {

using lzma2_detail::Handover;

// The input is read in blocks of the single-threaded decoder's size.
constexpr std::size_t kReadBlock = 64 * 1024;
// Resets closer together than this stay in one segment, so that a segment
// is worth a thread.
constexpr std::uint64_t kMinSegment = 1 << 20;
// Multi-threaded encoders reset the dictionary every few dictionary sizes
// (7-Zip: four, at least 1 MiB, in whole MiB) or every few dozen MiB; a
// stream without a reset within the larger of these goes to the
// single-threaded decoder instead of being held in memory any longer.
constexpr std::uint64_t kMaxSegmentFloor = 64 << 20;
// A worker looks at its stop flag after each step of this much output.
constexpr std::size_t kOutputStep = 1 << 20;
constexpr std::size_t kLongestHeader = 6;

std::atomic<std::uint64_t> parallel_segments{0};

// What a chunk header says, read exactly as the decoder reads it.
struct ChunkHeader {
  enum class Kind { End, Chunk, Invalid } kind = Kind::Invalid;
  bool dict_reset = false;
  std::size_t length = 0;      // header and data
  std::uint32_t unpacked = 0;  // bytes it decodes to
};

// The header starting at `d`; nothing while more of it is needed.
std::optional<ChunkHeader> read_header(const std::uint8_t* d, std::size_t available) {
  using Kind = ChunkHeader::Kind;
  std::uint8_t control = d[0];
  if (control == 0x00) return ChunkHeader{Kind::End};
  if (control == 0x01 || control == 0x02) {  // stored, 0x01 with a dictionary reset
    if (available < 3) return std::nullopt;
    std::uint32_t size = (std::uint32_t(d[1]) << 8 | d[2]) + 1;
    return ChunkHeader{Kind::Chunk, control == 0x01, 3 + size, size};
  }
  if (control < 0x80) return ChunkHeader{Kind::Invalid};
  // LZMA: from 0xC0 on, new properties follow the sizes; from 0xE0 on, the
  // dictionary is reset.
  std::size_t header = control >= 0xC0 ? 6 : 5;
  if (available < header) return std::nullopt;
  std::uint32_t unpacked = (std::uint32_t(control & 0x1F) << 16 | std::uint32_t(d[1]) << 8 | d[2]) + 1;
  std::uint32_t packed = (std::uint32_t(d[3]) << 8 | d[4]) + 1;
  return ChunkHeader{Kind::Chunk, control >= 0xE0, header + packed, unpacked};
}

struct Segment {
  Bytes input;  // its chunks, then an end byte of its own
  std::uint64_t unpacked = 0;
  std::uint32_t dict_size = 0;
  std::unique_ptr<std::uint8_t[]> output;
  bool whole = false;  // decoded to exactly the announced size, ending where its input does
  // Twice the output bytes ready so far, plus one once the worker is done
  // (`whole` is set by then).
  std::atomic<std::uint64_t> state{0};
  std::thread worker;

  std::uint64_t memory() const { return input.size() + unpacked + dict_size; }
  void publish(std::uint64_t ready, bool done) {
    state.store(std::min(ready, unpacked) << 1 | std::uint64_t(done), std::memory_order_release);
    state.notify_all();
  }
};

// Decodes a segment as a stream of its own, publishing its output as it
// grows; answers how much it decoded. Anything short of a whole stream
// leaves `whole` false. What was decoded before is still the same as the
// single-threaded decoder gives from the segment's start.
std::uint64_t run_decoder(Segment& s, const std::atomic<bool>& stop) {
  try {
    s.output = std::make_unique_for_overwrite<std::uint8_t[]>(s.unpacked + 1);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  lzma_options_lzma opt{};
  opt.dict_size = s.dict_size;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  LzmaCoder coder;
  if (coder.start_raw_decoder(filters) != LZMA_OK) return 0;
  std::span<const std::uint8_t> in = s.input;
  std::uint64_t done = 0;
  // The output has one byte to spare, so the decoder always has room and a
  // segment that would decode to more than announced shows as such.
  while (!stop.load(std::memory_order_relaxed)) {
    std::size_t room = std::size_t(std::min<std::uint64_t>(kOutputStep, s.unpacked + 1 - done));
    CoderStep step = coder.step(in, {s.output.get() + done, room}, CodeMode::Run);
    in = in.subspan(step.consumed);
    done += step.produced;
    s.publish(done, false);
    if (step.status == CoderStatus::End) {
      s.whole = in.empty() && done == s.unpacked;
      break;
    }
    if (step.status != CoderStatus::Ok || !step.moved()) break;
  }
  return done;
}

void decode_segment(Segment& s, const std::atomic<bool>& stop) { s.publish(run_decoder(s, stop), true); }

class SegmentsDecoder final : public Reader {
 public:
  SegmentsDecoder(std::unique_ptr<Reader> input, const Lzma2DecodeSettings& settings,
                  std::shared_ptr<Handover> handover, std::unique_ptr<Reader> single)
      : input_(std::move(input)),
        settings_(settings),
        handover_(std::move(handover)),
        single_(std::move(single)),
        in_flight_(settings.threads + 1),
        memory_(kLzmaDecodeAheadMemory),
        max_segment_(std::max<std::uint64_t>(4 * std::uint64_t(settings.dict_size) + kMinSegment, kMaxSegmentFloor)) {
    if (settings_.threads <= 1) hand_over();
  }
  ~SegmentsDecoder() override { stop_workers(); }
  bool parallel() const { return parallel_; }

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::size_t got = 0;
    while (got < buf.size()) {
      if (handed_over_) {
        if (got > 0) break;
        // What a worker handed out of the segment it started in comes again.
        while (skip_ > 0) {
          std::size_t n = HZ_TRY(single_->read(buf.first(std::size_t(std::min<std::uint64_t>(buf.size(), skip_)))));
          skip_ = n == 0 ? 0 : skip_ - n;
        }
        return single_->read(buf);
      }
      launch_segments();
      if (failure_ && failure_->is_cancel()) {
        // Nothing in flight is worth finishing.
        stop_workers();
        segments_.clear();
        pending_.clear();
        input_.reset();
        hand_over();
        continue;
      }
      if (segments_.empty()) {
        if (stream_end_) break;  // every segment handed out
        hand_over();
        continue;
      }
      Segment& s = *segments_.front();
      std::uint64_t state = s.state.load(std::memory_order_acquire);
      if (got > 0 && (state >> 1) == handed_ && !(state & 1)) break;  // rather than wait
      while ((state >> 1) == handed_ && !(state & 1)) {
        s.state.wait(state, std::memory_order_acquire);
        state = s.state.load(std::memory_order_acquire);
      }
      if ((state >> 1) > handed_) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(buf.size() - got, (state >> 1) - handed_));
        std::memcpy(buf.data() + got, s.output.get() + handed_, n);
        got += n;
        handed_ += n;
        if (handed_ == s.unpacked) {  // all of it, decoded on a worker
          parallel_ = true;
          parallel_segments.fetch_add(1, std::memory_order_relaxed);
        }
        continue;
      }
      // The worker is done and all it decoded handed out.
      if (!s.whole) {
        hand_over(handed_);
        continue;
      }
      if (s.worker.joinable()) s.worker.join();
      in_flight_memory_ -= s.memory();
      segments_.pop_front();
      handed_ = 0;
    }
    return got;
  }

 private:
  // Starts segments while there is room for them.
  void launch_segments() {
    while (!scan_stopped_ && !stream_end_ && segments_.size() < in_flight_) {
      if (!segment_ready_ && !find_segment_end()) return;
      std::uint64_t memory = scan_pos_ + 1 + segment_unpacked_ + worker_dict();
      if (!segments_.empty() && in_flight_memory_ + memory > memory_) return;
      launch();
    }
  }

  // Reads headers on from scan_pos_ until the segment at the front of
  // pending_ ends: at a dictionary reset past its first stretch, or at the
  // end of the stream. False when it does not end there: scanning has
  // stopped (the headers make no sense, the input ended or failed, or the
  // segment grew too large) and the rest goes to the single-threaded decoder.
  bool find_segment_end() {
    using Kind = ChunkHeader::Kind;
    for (;;) {
      if (pending_.size() < scan_pos_ + kLongestHeader && !input_end_ && !failure_) {
        read_input();
        continue;
      }
      std::optional<ChunkHeader> h;
      if (scan_pos_ < pending_.size()) h = read_header(pending_.data() + scan_pos_, pending_.size() - scan_pos_);
      if (!h || h->kind == Kind::Invalid) return stop_scan();
      bool first_of_stream = launched_ == 0 && scan_pos_ == 0;
      if (h->kind == Kind::End) {
        if (launched_ == 0) return stop_scan();  // one segment: no gain in a thread
        return segment_ready_ = true;
      }
      if (first_of_stream && !h->dict_reset) return stop_scan();
      if (h->dict_reset && scan_pos_ > 0 && segment_unpacked_ >= kMinSegment) return segment_ready_ = true;
      segment_unpacked_ += h->unpacked;
      scan_pos_ += h->length;
      if (total_unpacked_ + segment_unpacked_ > settings_.out_size || segment_unpacked_ > max_segment_ ||
          scan_pos_ + segment_unpacked_ + worker_dict() > memory_)
        return stop_scan();
      while (pending_.size() < scan_pos_ && !input_end_ && !failure_) read_input();
    }
  }

  bool stop_scan() {
    scan_stopped_ = true;
    return false;
  }

  void read_input() {
    auto n = append_read(*input_, pending_, kReadBlock);
    if (!n)
      failure_ = std::move(n).error();
    else if (*n == 0)
      input_end_ = true;
  }

  std::uint32_t worker_dict() const {
    // A dictionary larger than the segment holds nothing more, and the
    // decoder never looks further back than its dictionary, so the segment
    // decodes as with the single-threaded decoder's.
    return std::uint32_t(
        std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(settings_.dict_size, segment_unpacked_)));
  }

  // Starts a worker on the segment at the front of pending_.
  void launch() {
    auto s = std::make_unique<Segment>();
    s->unpacked = segment_unpacked_;
    s->dict_size = worker_dict();
    s->input.reserve(scan_pos_ + 1);
    s->input.assign(pending_.begin(), pending_.begin() + std::ptrdiff_t(scan_pos_));
    s->input.push_back(0x00);
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(scan_pos_));
    if (!pending_.empty() && pending_[0] == 0x00) stream_end_ = true;
    total_unpacked_ += segment_unpacked_;
    in_flight_memory_ += s->memory();
    scan_pos_ = 0;
    segment_unpacked_ = 0;
    segment_ready_ = false;
    ++launched_;
    try {
      s->worker = std::thread(decode_segment, std::ref(*s), std::cref(stop_));
    } catch (const std::system_error&) {
      decode_segment(*s, stop_);
    }
    segments_.push_back(std::move(s));
  }

  void stop_workers() {
    stop_.store(true, std::memory_order_relaxed);
    for (auto& s : segments_)
      if (s->worker.joinable()) s->worker.join();
  }

  // From the first segment not handed out on, the single-threaded decoder
  // reads the stream: the bytes read so far, then the rest of the input.
  void hand_over(std::uint64_t skip = 0) {
    stop_workers();
    skip_ = skip;
    Bytes head;
    for (auto& s : segments_) head.insert(head.end(), s->input.begin(), s->input.end() - 1);  // its own end byte
    head.insert(head.end(), pending_.begin(), pending_.end());
    segments_.clear();
    pending_ = Bytes{};
    handover_->head = std::move(head);
    handover_->rest = std::move(input_);
    handover_->failure = failure_;
    handed_over_ = true;
  }

  std::unique_ptr<Reader> input_;
  Lzma2DecodeSettings settings_;
  std::shared_ptr<Handover> handover_;
  std::unique_ptr<Reader> single_;
  std::size_t in_flight_;
  std::uint64_t memory_;  // for the segments in flight
  std::uint64_t max_segment_;

  Bytes pending_;                       // read, not yet in a segment; the next segment starts at its front
  std::size_t scan_pos_ = 0;            // the next chunk header of that segment
  std::uint64_t segment_unpacked_ = 0;  // what its chunks before scan_pos_ decode to
  bool segment_ready_ = false;          // it ends at scan_pos_
  std::uint64_t total_unpacked_ = 0;    // what the segments launched so far decode to
  std::uint64_t launched_ = 0;
  std::optional<IoError> failure_;
  bool input_end_ = false;
  bool scan_stopped_ = false;
  bool stream_end_ = false;  // the end byte follows the last segment launched

  std::deque<std::unique_ptr<Segment>> segments_;
  std::uint64_t in_flight_memory_ = 0;
  std::uint64_t handed_ = 0;  // bytes of the front segment handed out
  std::atomic<bool> stop_{false};
  bool handed_over_ = false;
  std::uint64_t skip_ = 0;  // output of the single-threaded decoder already handed out
  bool parallel_ = false;
};

}  // namespace

namespace lzma2_detail {

std::unique_ptr<Reader> make_segments_decoder(std::unique_ptr<Reader> input, const Lzma2DecodeSettings& settings,
                                              std::shared_ptr<Handover> handover, std::unique_ptr<Reader> single) {
  Lzma2DecodeSettings s = settings;
  if (s.threads == 0) s.threads = decoder_processors();
  return std::make_unique<SegmentsDecoder>(std::move(input), s, std::move(handover), std::move(single));
}

}  // namespace lzma2_detail

bool lzma2_decoder_is_parallel(const Reader& decoder) {
  auto* d = dynamic_cast<const SegmentsDecoder*>(&decoder);
  return d && d->parallel();
}

std::uint64_t lzma2_parallel_segments() { return parallel_segments.load(std::memory_order_relaxed); }

}  // namespace hz::codec
