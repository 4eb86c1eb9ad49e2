#include "rar/rar_decoder.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <vector>

#include "rar/rar_clear_stream.h"

namespace hz::rar {

// The volumes as one byte stream for libarchive: volume 0 from its
// signature, each later volume whole. A missing volume ends the stream.
struct Decoder::Stream {
  VolumeSet* volumes = nullptr;
  std::size_t volume = 0;
  std::uint64_t pos = 0;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(64 * 1024);
  std::unique_ptr<ClearStream> clear;

  // The current volume, moving on when it is used up; null at the end.
  VolumeFile* current(archive* a, bool& failed) {
    for (;;) {
      VolumeFile* v = nullptr;
      VolumeStatus s = volumes->get(volume, v);
      if (s == VolumeStatus::ReadError) {
        archive_set_error(a, EIO, "Read error");
        failed = true;
        return nullptr;
      }
      if (s != VolumeStatus::Ok) return nullptr;
      if (pos < v->length) return v;
      if (!volumes->multi()) return nullptr;
      ++volume;
      pos = 0;
    }
  }

  static la_ssize_t read_cb(archive* a, void* self, const void** out) {
    auto* s = static_cast<Stream*>(self);
    if (s->clear) {
      long n = s->clear->read(s->buf);
      if (n < 0) archive_set_error(a, EIO, "Read error");
      *out = s->buf.data();
      return n;
    }
    bool failed = false;
    VolumeFile* v = s->current(a, failed);
    if (!v) return failed ? -1 : 0;
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(s->buf.size(), v->length - s->pos));
    auto r = v->file->read_at(s->pos, std::span(s->buf).first(want));
    if (!r) {
      archive_set_error(a, EIO, "Read error");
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
    auto n = static_cast<la_int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(request), v->length - s->pos));
    s->pos += static_cast<std::uint64_t>(n);
    return n;
  }
};

std::unique_ptr<Decoder> Decoder::start(VolumeSet& volumes, bool clear, std::string& error) {
  VolumeFile* first = nullptr;
  if (volumes.get(0, first) != VolumeStatus::Ok) {
    error = "Read error";
    return nullptr;
  }
  std::unique_ptr<Decoder> d(new Decoder());
  d->stream_ = std::make_unique<Stream>();
  d->stream_->volumes = &volumes;
  d->stream_->pos = first->start - (first->version == RarVersion::V4 ? 7 : 8);
  if (clear) d->stream_->clear = std::make_unique<ClearStream>(volumes);
  d->a_ = archive_read_new();
  if (!d->a_) {
    error = "Not enough memory";
    return nullptr;
  }
  archive_read_support_format_rar(d->a_);
  archive_read_support_format_rar5(d->a_);
  if (archive_read_open2(d->a_, d->stream_.get(), nullptr, &Stream::read_cb, &Stream::skip_cb, nullptr) != ARCHIVE_OK) {
    error = d->last_error();
    return nullptr;
  }
  return d;
}

bool Decoder::clear() const { return stream_->clear != nullptr; }

Decoder::~Decoder() {
  if (a_) archive_read_free(a_);
}

std::string Decoder::last_error() const {
  const char* s = archive_error_string(a_);
  return s ? s : "unknown libarchive failure";
}

bool Decoder::seek(std::size_t index, std::string& name, std::string& error) {
  if (index < next_index_) {
    error = "entry already passed";
    return false;
  }
  while (next_index_ <= index) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a_, &e);
    if (r == ARCHIVE_EOF) {
      error = "no more entries";
      return false;
    }
    if (r < ARCHIVE_WARN) {
      error = last_error();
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

long Decoder::read(std::span<std::uint8_t> buf, std::string& error) {
  la_ssize_t n = archive_read_data(a_, buf.data(), buf.size());
  if (n < 0) {
    error = last_error();
    return -1;
  }
  return static_cast<long>(n);
}

}  // namespace hz::rar
