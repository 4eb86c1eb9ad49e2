/*
 * Records, for each kept RAR 4 entry, where its packed parts lie and how it chains into a solid
 * stream, and drives one long-lived RAR 2.9 decoder over them. For a solid entry, decode finds the
 * stream start and replays the earlier packed entries into nothing unless the decoder already
 * stands after one of them. PartsReader feeds the decoder the parts' bytes, decrypting them chunk
 * by chunk. It records a RAR code that run reads back after a failure; WatchedWriter tells a
 * failed write apart from bad data.
 */
#include "rar/rar29_entries.h"

#include <algorithm>
#include <limits>

#include "codec/rar29_decoder.h"

namespace hz::rar {

namespace {

Unexpected<RarFailure> failure(int code) { return unexpected(RarFailure{code, RarStage::Process, {}, false}); }

// An entry's packed data, part after part, from the volumes; an encrypted
// part is decrypted in whole cipher blocks (its padding comes after the
// data the decoder takes).
class PartsReader final : public Reader {
 public:
  PartsReader(VolumeSet& volumes, const std::vector<PackedPart>& parts, RarKeys* keys)
      : volumes_(volumes), parts_(parts), keys_(keys) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    while (part_ < parts_.size()) {
      const PackedPart& p = parts_[part_];
      if (p.crypt && plain_pos_ < plain_.size()) {
        auto n = std::min(buf.size(), plain_.size() - plain_pos_);
        std::copy_n(plain_.begin() + static_cast<std::ptrdiff_t>(plain_pos_), n, buf.begin());
        plain_pos_ += n;
        return n;
      }
      if (at_ == p.size) {
        ++part_;
        at_ = 0;
        cipher_.reset();
        continue;
      }
      VolumeFile* v = nullptr;
      VolumeStatus s = volumes_.get(p.volume, v);
      // A volume that cannot be read gives 18; any other status counts as missing and gives 15.
      if (s != VolumeStatus::Ok) return fail(s == VolumeStatus::ReadError ? 18 : 15);
      // Written so that nothing can overflow: the offset is checked first, then the size against
      // what is left after it.
      if (p.offset > v->length || p.size > v->length - p.offset) return fail(12);
      if (!p.crypt) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), p.size - at_));
        auto n = v->file->read_at(p.offset + at_, buf.first(want));
        if (!n) return fail(18);
        // A zero read inside the part's declared range means the volume is shorter than its
        // headers say.
        if (*n == 0) return fail(12);
        at_ += *n;
        return *n;
      }
      HZ_TRY(decrypt_next(*v, p));
    }
    return std::size_t{0};
  }
  int code() const { return code_; }

 private:
  // The decoder sees only a generic io failure; the RAR code stays in code_ for run to read back.
  IoResult<std::size_t> fail(int code) {
    code_ = code;
    return unexpected(IoError::make(IoErrorKind::Other, "RAR volume read failed"));
  }

  // Reads and decrypts the next chunk of an encrypted part into plain_. A
  // size that is not whole blocks is damage: the rest is taken as zeros.
  IoResult<std::size_t> decrypt_next(VolumeFile& v, const PackedPart& p) {
    if (!cipher_) {
      if (!keys_) return fail(22);
      cipher_.emplace();
      if (!cipher_for(*keys_, *p.crypt, *cipher_)) return fail(14);
    }
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, p.size - at_));
    plain_.assign(want, 0);
    std::size_t got = 0;
    while (got < want) {
      auto n = v.file->read_at(p.offset + at_ + got, std::span(plain_).subspan(got));
      if (!n) return fail(18);
      if (*n == 0) return fail(12);
      got += *n;
    }
    // at_ moves by the bytes read, not by the padded size, so the next chunk starts right after
    // them.
    at_ += got;
    // Pads up to whole blocks with zeros: with 16-byte blocks, got = 100 becomes 112.
    plain_.resize((got + kAesBlock - 1) / kAesBlock * kAesBlock, 0);
    if (!cipher_->decrypt(plain_)) return fail(12);
    plain_pos_ = 0;
    return got;
  }

  VolumeSet& volumes_;
  const std::vector<PackedPart>& parts_;
  RarKeys* keys_;
  std::size_t part_ = 0;
  std::uint64_t at_ = 0;
  int code_ = 0;
  std::optional<CbcDecryptor> cipher_;
  std::vector<std::uint8_t> plain_;
  std::size_t plain_pos_ = 0;
};

// Passes writes on and remembers whether the target failed.
class WatchedWriter final : public Writer {
 public:
  explicit WatchedWriter(Writer& out) : out_(out) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
    auto r = out_.write(buf);
    if (!r) failed_ = true;
    return r;
  }
  bool failed() const { return failed_; }

 private:
  Writer& out_;
  bool failed_ = false;
};

}  // namespace

bool uses_rar29_decoder(const FileFields& f) {
  return !f.is_dir && !f.stored && (f.unpack_version == 29 || f.unpack_version == 36);
}

Rar29Entries::Rar29Entries() = default;
Rar29Entries::~Rar29Entries() = default;
Rar29Entries::Rar29Entries(Rar29Entries&&) noexcept = default;
Rar29Entries& Rar29Entries::operator=(Rar29Entries&&) noexcept = default;

void Rar29Entries::add(std::size_t index, const FileFields& f, PackedPart first) {
  // Only the next index in order is taken; a gap or a repeat is dropped, and decode then answers
  // 14 for that index.
  if (base_ + entries_.size() != index) return;  // out of step: the entry stays unknown
  Entry e;
  e.packed = !f.is_dir && !f.stored;
  e.rar29 = uses_rar29_decoder(f);
  e.solid = f.solid;
  e.size = f.size_unknown ? std::numeric_limits<std::uint64_t>::max() : f.unpacked_size;
  e.parts.push_back(first);
  // Directories and stored files never reset the list, so they stay between solid entries. For
  // example, packed non-solid 3, solid 4, stored 5 and solid 6 are kept as 3..6 with base_ 3; a
  // packed non-solid 7 then clears them and makes base_ 7.
  if (e.packed && !e.solid) {
    // No later entry's stream reaches back past one that starts afresh.
    entries_.clear();
    base_ = index;
  }
  entries_.push_back(std::move(e));
}

void Rar29Entries::add_part(PackedPart part) {
  if (!entries_.empty()) entries_.back().parts.push_back(part);
}

RarResult<void> Rar29Entries::decode(VolumeSet& volumes, std::size_t index, Writer& out, const Progress* watch) {
  if (index < base_ || index - base_ >= entries_.size() || !entry(index).rar29) return failure(14);
  std::size_t start = index;
  if (entry(index).solid) {
    // The stream starts at the last packed entry before that is not solid.
    std::optional<std::size_t> first;
    for (std::size_t j = index; j-- > base_;) {
      if (!entry(j).packed) continue;
      // A packed entry in the stream that our decoder cannot read breaks the chain.
      if (!entry(j).rar29) return failure(14);
      if (!entry(j).solid) {
        first = j;
        break;
      }
    }
    // No packed non-solid entry is among the kept ones, so the stream's start is unknown.
    if (!first) return failure(12);
    start = *first;
  }
  std::size_t from = start;
  // Resumes after done_ when it lies in the stream before index: with start 3, index 7 and done_
  // 5, only 6 is decoded into nothing, then 7. Asking for the same index twice starts again from
  // start.
  if (done_ && *done_ >= start && *done_ < index) from = *done_ + 1;
  for (std::size_t j = from; j < index; ++j) {
    if (!entry(j).packed) continue;
    NullWriter nothing;
    HZ_TRY(run(volumes, j, nothing, watch));
  }
  return run(volumes, index, out, watch);
}

RarResult<void> Rar29Entries::run(VolumeSet& volumes, std::size_t index, Writer& out, const Progress* watch) {
  const Entry& e = entry(index);
  bool continues = e.solid;
  // Cleared first so that a failed or cancelled decode leaves nothing to continue; the next solid
  // request replays from the stream's start.
  done_.reset();
  if (!decoder_) decoder_ = std::make_unique<codec::Rar29Decoder>();
  PartsReader packed(volumes, e.parts, keys_);
  WatchedWriter target(out);
  std::function<bool()> cancelled;
  if (watch) cancelled = [watch] { return watch->cancelled(); };
  auto r = decoder_->decode(packed, e.size, continues, target, cancelled);
  if (!r) {
    // The order matters: a volume failure recorded by PartsReader wins, then a failed write, then
    // a cancel, and anything else is damaged data.
    if (packed.code() != 0) return failure(packed.code());
    if (target.failed()) return failure(19);
    if (r.error().is_cancel()) return unexpected(RarFailure{21, RarStage::Process, {}, true});
    return failure(12);
  }
  done_ = index;
  return {};
}

}  // namespace hz::rar
