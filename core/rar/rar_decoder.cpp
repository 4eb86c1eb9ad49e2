/*
 * Hands the RAR volumes to libarchive through read and skip callbacks, and keeps its entries in
 * step with the caller's index. Stream holds the position (volume and offset), a 64 KiB buffer and
 * an optional ClearStream that replaces direct reads. start opens libarchive on it, seek reads
 * headers forward to an index, and read pulls the current entry's data. Failures become UnRAR
 * codes.
 */
#include "rar/rar_decoder.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "rar/rar_clear_stream.h"

namespace hz::rar {

// The volumes as one byte stream for libarchive: volume 0 from its
// signature, each later volume whole. A missing volume ends the stream.
struct Decoder::Stream {
  VolumeSet* volumes = nullptr;
  std::size_t volume = 0;
  // Offset in the current volume; start sets it to the first volume's signature.
  std::uint64_t pos = 0;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(64 * 1024);
  std::unique_ptr<ClearStream> clear;
  // A read of ours failed: the reader may have put its own words on it.
  bool read_failed = false;

  // The current volume, moving on when it is used up; null at the end.
  VolumeFile* current(archive* a, bool& failed) {
    for (;;) {
      VolumeFile* v = nullptr;
      VolumeStatus s = volumes->get(volume, v);
      if (s == VolumeStatus::ReadError) {
        archive_set_error(a, EIO, "Read error");
        read_failed = true;
        failed = true;
        return nullptr;
      }
      // Any other status, such as a missing volume, ends the stream without a failure.
      if (s != VolumeStatus::Ok) return nullptr;
      if (pos < v->length) return v;
      if (!volumes->multi()) return nullptr;
      ++volume;
      pos = 0;
    }
  }

  static la_ssize_t read_cb(archive* a, void* self, const void** out) {
    auto* s = static_cast<Stream*>(self);
    // With a ClearStream, it alone supplies the bytes and volume and pos stay unused.
    if (s->clear) {
      long n = s->clear->read(s->buf);
      if (n < 0) {
        archive_set_error(a, EIO, "Read error");
        s->read_failed = true;
      }
      *out = s->buf.data();
      return n;
    }
    bool failed = false;
    VolumeFile* v = s->current(a, failed);
    if (!v) return failed ? -1 : 0;
    // Capped at the volume's end, so one read never spans two volumes.
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(s->buf.size(), v->length - s->pos));
    auto r = v->file->read_at(s->pos, std::span(s->buf).first(want));
    if (!r) {
      archive_set_error(a, EIO, "Read error");
      s->read_failed = true;
      return -1;
    }
    if (*r == 0) {  // the file shrank under us: treat the rest as gone
      s->pos = v->length;
      return read_cb(a, self, out);
    }
    s->pos += *r;
    *out = s->buf.data();
    return static_cast<la_ssize_t>(*r);
  }

  // Skips within the current volume only; libarchive reads through the rest.
  static la_int64_t skip_cb(archive* a, void* self, la_int64_t request) {
    auto* s = static_cast<Stream*>(self);
    if (s->clear) return 0;  // libarchive reads through instead
    bool failed = false;
    VolumeFile* v = s->current(a, failed);
    if (!v || request <= 0) return 0;
    // Clamped to what is left of the volume; libarchive reads through whatever part it did not
    // skip.
    auto n = static_cast<la_int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(request), v->length - s->pos));
    s->pos += static_cast<std::uint64_t>(n);
    return n;
  }
};

// libarchive's ARCHIVE_ERRNO_MISC, which its public header leaves out.
constexpr int kLibraryMiscError = -1;

int code_from_library(int status, int error_number) {
  // errno is tested before status, so a memory failure gives 11 whatever the status.
  if (error_number == ENOMEM) return 11;
  if (error_number == EIO) return 18;
  if (status == ARCHIVE_FAILED && error_number == kLibraryMiscError) return 14;
  return 12;
}

std::unique_ptr<Decoder> Decoder::start(VolumeSet& volumes, bool clear, int& code) {
  VolumeFile* first = nullptr;
  VolumeStatus s = volumes.get(0, first);
  if (s != VolumeStatus::Ok) {
    code = s == VolumeStatus::ReadError ? 18 : 12;
    return nullptr;
  }
  std::unique_ptr<Decoder> d(new Decoder());
  d->stream_ = std::make_unique<Stream>();
  d->stream_->volumes = &volumes;
  // Backs up over the signature, 7 bytes for RAR 4 and 8 for RAR 5, so libarchive reads it.
  d->stream_->pos = first->start - (first->version == RarVersion::V4 ? 7 : 8);
  if (clear) d->stream_->clear = std::make_unique<ClearStream>(volumes);
  d->a_ = archive_read_new();
  if (!d->a_) {
    code = 11;
    return nullptr;
  }
  archive_read_support_format_rar(d->a_);
  archive_read_support_format_rar5(d->a_);
  int r = archive_read_open2(d->a_, d->stream_.get(), nullptr, &Stream::read_cb, &Stream::skip_cb, nullptr);
  if (r != ARCHIVE_OK) {
    code = d->failure_code(r);
    return nullptr;
  }
  return d;
}

bool Decoder::clear() const { return stream_->clear != nullptr; }

Decoder::~Decoder() {
  if (a_) archive_read_free(a_);
}

int Decoder::failure_code(int status) const {
  // Our own read failure takes precedence over whatever errno libarchive leaves.
  if (stream_->read_failed) return 18;
  return code_from_library(status, archive_errno(a_));
}

bool Decoder::seek(std::size_t index, std::string& name, int& code) {
  // libarchive reads forward only, so a request behind the next header counts as damaged data.
  if (index < next_index_) {
    code = 12;
    return false;
  }
  // E.g. with next_index_ 2 and index 4, headers 2, 3 and 4 are read, the name comes from header
  // 4, and next_index_ ends at 5.
  while (next_index_ <= index) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a_, &e);
    if (r == ARCHIVE_EOF) {
      code = 12;
      return false;
    }
    // ARCHIVE_WARN and ARCHIVE_OK both go on.
    if (r < ARCHIVE_WARN) {
      code = failure_code(r);
      return false;
    }
    ++next_index_;
    if (next_index_ > index) {
      const char* n = archive_entry_pathname_utf8(e);
      name = n ? n : "";
    }
  }
  return true;
}

long Decoder::read(std::span<std::uint8_t> buf, int& code) {
  // A negative count is a libarchive status and goes to failure_code as one.
  la_ssize_t n = archive_read_data(a_, buf.data(), buf.size());
  if (n < 0) {
    code = failure_code(static_cast<int>(n));
    return -1;
  }
  return static_cast<long>(n);
}

}  // namespace hz::rar
