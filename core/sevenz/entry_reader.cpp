// The run over all entries and the read of one entry.
#include <algorithm>

#include "codec/crc32.h"
#include "sevenz/aes_coder.h"
#include "sevenz/archive.h"
#include "sevenz/entry_walk.h"
#include "sevenz/folder_decoder.h"

namespace hz::sevenz {

namespace {

IoError checksum_failure() { return IoError::checksum_failure("ChecksumVerificationFailed"); }

}  // namespace

// One entry's share of its block's output, checked against the entry's CRC
// as its last bytes pass.
class EntryData final : public Reader {
 public:
  // block_ may be null only when size is 0, as next() does for entries without data, because
  // read() then returns before touching it. crc_ starts at 0, the same seed read_entry_to uses.
  EntryData(Reader* block, std::uint64_t size, std::optional<std::uint32_t> crc)
      : block_(block), left_(size), want_crc_(crc), crc_(0) {}

  // Asks the block for at most left_ bytes, so an entry never consumes the next entry's bytes from
  // the shared block. The CRC is compared only once left_ reaches 0. With size 100 and a 64-byte
  // buffer, the first call returns up to 64 bytes, and the call that brings left_ to 0 also does
  // the check.
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (left_ == 0 || buf.empty()) return std::size_t{0};
    std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), left_));
    std::size_t n = HZ_TRY(block_->read(buf.first(want)));
    // A zero count while bytes are still owed means the block ended inside this entry.
    if (n == 0)
      return unexpected(IoError::make(IoErrorKind::InvalidData, "decoded block size does not match its declared size"));
    crc_ = codec::crc32_update(crc_, buf.first(n));
    left_ -= n;
    // On a mismatch the last piece's count is not returned; the call fails instead.
    if (left_ == 0 && want_crc_ && crc_ != *want_crc_) return unexpected(checksum_failure());
    return n;
  }

  // Decodes and checks what the caller left unread.
  IoResult<void> finish() {
    // No buffer is allocated when nothing is left. The loop ends because each read either lowers
    // left_ or fails.
    std::vector<std::uint8_t> buf(left_ ? 64 * 1024 : 0);
    while (left_ > 0) HZ_TRY(read(buf));
    return {};
  }

 private:
  Reader* block_;
  std::uint64_t left_;
  std::optional<std::uint32_t> want_crc_;
  std::uint32_t crc_;
};

// Keeps each block's entry indexes in archive order. Entries whose folder is absent or out of
// range are listed with the entries without data, so they come out last as zero-length data.
EntryWalk::EntryWalk(const Archive& archive, SeekableReader& input)
    : archive_(archive), input_(input), by_folder_(archive.folders().size()) {
  const auto& entries = archive.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.has_stream && e.folder && *e.folder < by_folder_.size())
      by_folder_[*e.folder].push_back(i);
    else
      without_data_.push_back(i);
  }
}

EntryWalk::~EntryWalk() = default;

SevenZResult<const Entry*> EntryWalk::next() {
  // Draining the previous entry moves the block to the next entry's first byte and checks the
  // previous CRC. A failure here carries the previous entry's name.
  if (data_ && !abandoned_) {
    auto rest = data_->finish();
    if (!rest) return unexpected(SevenZError::io_failure(std::move(rest).error(), current_->name));
  }
  data_.reset();
  current_ = nullptr;
  // After abandon_block the open block is dropped, so the loop below opens the next one. The stale
  // open_folder_ and in_block_ are not read, because !block_ is tested first.
  if (abandoned_) block_.reset();
  abandoned_ = false;
  const auto& entries = archive_.entries();
  while (!block_ || in_block_ == by_folder_[open_folder_].size()) {
    block_.reset();
    while (next_folder_ < by_folder_.size() && by_folder_[next_folder_].empty()) ++next_folder_;
    if (next_folder_ == by_folder_.size()) {
      // Once both lists are used up, every later call also returns null, since neither index moves
      // again.
      if (next_without_data_ == without_data_.size()) return nullptr;
      current_ = &entries[without_data_[next_without_data_++]];
      data_ = std::make_unique<EntryData>(nullptr, 0, std::nullopt);
      return current_;
    }
    DecodeContext ctx{archive_.password_, archive_.keys_.get(), archive_.limits_.max_memory, archive_.limits_.threads};
    // A failure returns before next_folder_ advances, so a later next() tries the same block
    // again.
    block_ = HZ_TRY(open_folder(input_, archive_.folders()[next_folder_], ctx));
    open_folder_ = next_folder_++;
    in_block_ = 0;
  }
  // parse_files_info gave offsets in this same entry order, so each EntryData starts where the
  // previous one stopped in block_.
  current_ = &entries[by_folder_[open_folder_][in_block_++]];
  data_ = std::make_unique<EntryData>(block_.get(), current_->size, current_->crc);
  return current_;
}

// Valid only after next() returned an entry. The reader is replaced by the following next().
Reader& EntryWalk::data() { return *data_; }

// The next next() skips draining the current entry, and with it the entry's CRC check.
void EntryWalk::abandon_block() { abandoned_ = true; }

// An error from next() or from on_entry ends the run. Data the callback leaves unread is still
// decoded and checked unless it answers AbandonBlock.
SevenZResult<void> Archive::run(SeekableReader& input, const EntryCallback& on_entry) const {
  EntryWalk walk(*this, input);
  for (;;) {
    const Entry* e = HZ_TRY(walk.next());
    if (!e) return {};
    RunAnswer answer = HZ_TRY(on_entry(*e, walk.data()));
    if (answer == RunAnswer::AbandonBlock) walk.abandon_block();
  }
}

// With the 64 MiB cap (64u << 20 = 67,108,864 bytes), a header claiming 10 GiB reserves only 64
// MiB, and the vector grows as data arrive.
SevenZResult<std::vector<std::uint8_t>> Archive::read_entry_data(SeekableReader& input, std::string_view name) const {
  std::vector<std::uint8_t> out;
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  // The declared size is trusted only as far as data arrive.
  if (it != entries_.end()) out.reserve(std::size_t(std::min<std::uint64_t>(it->size, 64u << 20)));
  VectorWriter sink(out);
  HZ_TRY(read_entry_to(input, name, sink));
  return out;
}

// Opens a fresh decoder for the entry's block and decodes from its start, throwing away
// folder_offset bytes first. An entry without a stream, or with size 0, writes nothing and
// succeeds even without a block.
SevenZResult<void> Archive::read_entry_to(SeekableReader& input, std::string_view name, Writer& out) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  if (it == entries_.end()) return unexpected(SevenZError::simple(SevenZErrorKind::FileNotFound));
  const Entry& e = *it;
  if (!e.has_stream || e.size == 0) return {};
  if (!e.folder || *e.folder >= folders_.size()) return unexpected(SevenZError::other("File has no associated block"));
  const Folder& f = folders_[*e.folder];
  // Written with a subtraction so that offset + size cannot overflow. With unpack size 100, offset
  // 60 and size 50, 50 > 40 fails.
  if (e.folder_offset > f.unpack_size() || e.size > f.unpack_size() - e.folder_offset)
    return unexpected(SevenZError::other("block offset out of range"));

  DecodeContext ctx{password_, keys_.get(), limits_.max_memory, limits_.threads};
  auto block = HZ_TRY(open_folder(input, f, ctx));
  auto fail = [&](IoError err) { return SevenZError::io_failure(std::move(err), e.name); };
  std::uint64_t skipped = HZ_TRY_MAP(skip_bytes(*block, e.folder_offset), fail);
  // Fewer bytes skipped than asked means the block ended before the entry's start.
  if (skipped != e.folder_offset) return unexpected(SevenZError::other("block offset out of range"));

  // No CRC is given to EntryData. The CRC is computed here, so a mismatch is reported as
  // ChecksumVerificationFailed, not as an IoError.
  EntryData data(block.get(), e.size, std::nullopt);
  std::vector<std::uint8_t> buf(64 * 1024);
  std::uint64_t got = 0;
  std::uint32_t crc = 0;
  for (;;) {
    std::size_t n = HZ_TRY_MAP(data.read(buf), fail);
    // EntryData returns 0 only once its size is used up, because a short block fails inside
    // read().
    if (n == 0) break;
    std::span<const std::uint8_t> piece(buf.data(), n);
    crc = codec::crc32_update(crc, piece);
    HZ_TRY_MAP(write_all(out, piece), fail);
    got += n;
  }
  if (got != e.size) return unexpected(SevenZError::other("decoded block size does not match its declared size"));
  // Every byte has already gone to out when this fails, so the caller must discard what was
  // written.
  if (e.crc && crc != *e.crc) return unexpected(SevenZError::simple(SevenZErrorKind::ChecksumVerificationFailed));
  return {};
}

}  // namespace hz::sevenz
