/*
 * Builds a reader for a block's main output by walking the coder graph back from main_out. Each
 * coder output opens its coder over one reader per input, and each input is either another coder's
 * output reached through a bind pair or a packed stream read straight from the input. All
 * packed-stream views of a block share one InputPosition, so the single input is seeked only when
 * reading switches to another view. Every coder output is cut to its declared size by
 * ExactSizeReader. GraphBuilder lives only during open_folder, while the views keep the shared
 * position alive.
 */
#include "sevenz/folder_decoder.h"

#include <algorithm>

namespace hz::sevenz {

namespace {

// Where the shared input stands, so that a view seeks only when another
// view has moved it.
struct InputPosition {
  SeekableReader& input;
  // UINT64_MAX means the position is unknown, so the first read always seeks.
  std::uint64_t pos = UINT64_MAX;
};

class PackView final : public Reader {
 public:
  PackView(std::shared_ptr<InputPosition> at, const PackStream& pack)
      : at_(std::move(at)), offset_(pack.offset), left_(pack.size) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (left_ == 0 || buf.empty()) return std::size_t{0};
    if (at_->pos != offset_) {
      // Marked unknown before seeking, so a failed seek leaves no stale position and the next read
      // seeks again.
      at_->pos = UINT64_MAX;
      HZ_TRY(at_->input.seek(SeekFrom::Start, std::int64_t(offset_)));
      at_->pos = offset_;
    }
    std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), left_));
    std::size_t n = HZ_TRY(at_->input.read(buf.first(want)));
    if (n == 0) {
      left_ = 0;  // the input ends inside the stream; the coder reports it
      return n;
    }
    offset_ += n;
    // Keeping the shared position in step lets this view's next read skip the seek.
    at_->pos += n;
    left_ -= n;
    return n;
  }

 private:
  std::shared_ptr<InputPosition> at_;
  std::uint64_t offset_;
  std::uint64_t left_;
};

class GraphBuilder {
 public:
  // in_start_[c] and out_start_[c] are the folder-wide indexes of coder c's first input and
  // output. For coders with (1 in, 1 out) and (4 in, 1 out), they are {0, 1} and {0, 1}.
  GraphBuilder(SeekableReader& input, const Folder& f, const DecodeContext& ctx)
      : at_(std::make_shared<InputPosition>(InputPosition{input})), f_(f), ctx_(ctx) {
    std::uint32_t in = 0, out = 0;
    for (const auto& c : f.coders) {
      in_start_.push_back(in);
      out_start_.push_back(out);
      in += c.num_in;
      out += c.num_out;
    }
  }

  // Each bind-pair hop adds 1 to depth, so a chain longer than the coder count can only be a
  // cycle.
  SevenZResult<std::unique_ptr<Reader>> output(std::uint32_t out_index, std::size_t depth) {
    if (depth > f_.coders.size()) return unexpected(SevenZError::other("block coders form a cycle"));
    std::size_t c = 0;
    while (c + 1 < f_.coders.size() && out_start_[c + 1] <= out_index) ++c;
    const Coder& coder = f_.coders[c];
    if (out_index >= f_.out_sizes.size() || out_index - out_start_[c] >= coder.num_out)
      return unexpected(SevenZError::other("block stream is not bound"));
    std::vector<std::unique_ptr<Reader>> inputs;
    // Inputs are opened in the coder's own input order, so open_coder sees them by local index j.
    for (std::uint32_t j = 0; j < coder.num_in; ++j) inputs.push_back(HZ_TRY(input(in_start_[c] + j, depth)));
    std::uint64_t size = f_.out_sizes[out_index];
    auto reader = HZ_TRY(open_coder(coder, std::move(inputs), size, ctx_));
    return std::unique_ptr<Reader>(std::make_unique<ExactSizeReader>(std::move(reader), size));
  }

 private:
  SevenZResult<std::unique_ptr<Reader>> input(std::uint32_t in_index, std::size_t depth) {
    // A bind pair wins. Otherwise packed input p reads f_.packs[p], and a missing pack falls
    // through to the error.
    for (const auto& bp : f_.bind_pairs)
      if (bp.in_index == in_index) return output(bp.out_index, depth + 1);
    for (std::size_t p = 0; p < f_.packed_inputs.size(); ++p)
      if (f_.packed_inputs[p] == in_index) {
        if (p >= f_.packs.size()) break;
        return std::unique_ptr<Reader>(std::make_unique<PackView>(at_, f_.packs[p]));
      }
    return unexpected(SevenZError::other("block stream is not bound"));
  }

  std::shared_ptr<InputPosition> at_;
  const Folder& f_;
  const DecodeContext& ctx_;
  std::vector<std::uint32_t> in_start_, out_start_;
};

}  // namespace

// Never asks inner_ for more than left_. A zero count before left_ reaches 0 is a failure.
IoResult<std::size_t> ExactSizeReader::read(std::span<std::uint8_t> buf) {
  if (left_ == 0 || buf.empty()) return std::size_t{0};
  std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), left_));
  std::size_t n = HZ_TRY(inner_->read(buf.first(want)));
  if (n == 0)
    return unexpected(IoError::make(IoErrorKind::InvalidData, "decoded block size does not match its declared size"));
  left_ -= n;
  return n;
}

SevenZResult<std::unique_ptr<Reader>> open_folder(SeekableReader& input, const Folder& folder,
                                                  const DecodeContext& ctx) {
  if (folder.coders.empty() || folder.out_sizes.empty()) return unexpected(SevenZError::other("empty block"));
  GraphBuilder graph(input, folder, ctx);
  // output() itself checks that main_out is in range.
  return graph.output(folder.main_out, 0);
}

}  // namespace hz::sevenz
