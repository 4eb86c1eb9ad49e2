// The run over all entries and the read of one entry.
#include <algorithm>

#include "sevenz/aes_coder.h"
#include "sevenz/archive.h"
#include "sevenz/crc.h"
#include "sevenz/folder_decoder.h"

namespace hz::sevenz {

namespace {

IoError checksum_failure() { return IoError::checksum_failure("ChecksumVerificationFailed"); }

// One entry's share of its block's output, checked against the entry's CRC
// as its last bytes pass.
class EntryData final : public Reader {
 public:
  EntryData(Reader* block, std::uint64_t size, std::optional<std::uint32_t> crc)
      : block_(block), left_(size), want_crc_(crc), crc_(0) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (left_ == 0 || buf.empty()) return std::size_t{0};
    std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), left_));
    std::size_t n = HZ_TRY(block_->read(buf.first(want)));
    if (n == 0)
      return unexpected(IoError::make(IoErrorKind::InvalidData, "decoded block size does not match its declared size"));
    crc_ = crc32_update(crc_, buf.first(n));
    left_ -= n;
    if (left_ == 0 && want_crc_ && crc_ != *want_crc_) return unexpected(checksum_failure());
    return n;
  }

  // Decodes and checks what the caller left unread.
  IoResult<void> finish() {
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

}  // namespace

SevenZResult<void> Archive::run(SeekableReader& input, const EntryCallback& on_entry) const {
  DecodeContext ctx{password_, keys_.get(), limits_.max_memory};
  std::vector<std::vector<std::size_t>> by_folder(folders_.size());
  std::vector<std::size_t> without_data;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.has_stream && e.folder && *e.folder < folders_.size())
      by_folder[*e.folder].push_back(i);
    else
      without_data.push_back(i);
  }
  for (std::size_t f = 0; f < folders_.size(); ++f) {
    if (by_folder[f].empty()) continue;
    auto block = HZ_TRY(open_folder(input, folders_[f], ctx));
    for (std::size_t i : by_folder[f]) {
      const Entry& e = entries_[i];
      EntryData data(block.get(), e.size, e.crc);
      RunAnswer answer = HZ_TRY(on_entry(e, data));
      if (answer == RunAnswer::AbandonBlock) break;
      auto rest = data.finish();
      if (!rest) return unexpected(SevenZError::io_failure(std::move(rest).error(), e.name));
    }
  }
  for (std::size_t i : without_data) {
    EntryData none(nullptr, 0, std::nullopt);
    HZ_TRY(on_entry(entries_[i], none));
  }
  return {};
}

SevenZResult<std::vector<std::uint8_t>> Archive::read_entry_data(SeekableReader& input, std::string_view name) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  if (it == entries_.end()) return unexpected(SevenZError::simple(SevenZErrorKind::FileNotFound));
  const Entry& e = *it;
  if (!e.has_stream || e.size == 0) return std::vector<std::uint8_t>{};
  if (!e.folder || *e.folder >= folders_.size()) return unexpected(SevenZError::other("File has no associated block"));
  const Folder& f = folders_[*e.folder];
  if (e.folder_offset > f.unpack_size() || e.size > f.unpack_size() - e.folder_offset)
    return unexpected(SevenZError::other("block offset out of range"));

  DecodeContext ctx{password_, keys_.get(), limits_.max_memory};
  auto block = HZ_TRY(open_folder(input, f, ctx));
  auto fail = [&](IoError err) { return SevenZError::io_failure(std::move(err), e.name); };
  std::uint64_t skipped = HZ_TRY_MAP(skip_bytes(*block, e.folder_offset), fail);
  if (skipped != e.folder_offset) return unexpected(SevenZError::other("block offset out of range"));

  // The declared size is trusted only as far as data arrive.
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t(std::min<std::uint64_t>(e.size, 64u << 20)));
  EntryData data(block.get(), e.size, std::nullopt);
  std::uint64_t got = HZ_TRY_MAP(read_to_end(data, out), fail);
  if (got != e.size) return unexpected(SevenZError::other("decoded block size does not match its declared size"));
  if (e.crc && crc32_of(out) != *e.crc)
    return unexpected(SevenZError::simple(SevenZErrorKind::ChecksumVerificationFailed));
  return out;
}

}  // namespace hz::sevenz
