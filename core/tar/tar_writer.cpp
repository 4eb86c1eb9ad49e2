#include "tar/tar_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>

#include "io/file.h"

namespace hz {
namespace {

// Source data is read in pieces of this size, straight into one buffer that
// serves every file of the archive (so a small file costs no large buffer of
// its own), and handed on to the sink in the same pieces.
constexpr std::size_t kSourceBuffer = 1024 * 1024;

la_ssize_t write_callback(struct archive*, void* self, const void* data, std::size_t size) {
  return static_cast<TarWriter*>(self)->put(data, size);
}

struct EntryHandle {
  struct archive_entry* e = archive_entry_new();
  ~EntryHandle() {
    if (e) archive_entry_free(e);
  }
};

}  // namespace

IoResult<TarSourceMeta> tar_source_meta(const std::filesystem::path& path, bool is_dir) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return last_os_error();
  TarSourceMeta m;
  bool writable = (st.st_mode & S_IWUSR) != 0;
  m.mode = is_dir ? (writable ? 0755 : 0555) : (writable ? 0644 : 0444);
  m.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  m.uid = static_cast<std::uint32_t>(st.st_uid);
  m.gid = static_cast<std::uint32_t>(st.st_gid);
  return m;
}

TarWriter::TarWriter(Writer& out) : out_(out) {}

TarWriter::~TarWriter() {
  if (!ar_) return;
  // Freeing an archive that is still open would write its end marker; an
  // abandoned archive must not put anything more into the sink.
  closed_ = true;
  archive_write_free(ar_);
}

long TarWriter::put(const void* data, std::size_t size) {
  if (closed_) return static_cast<long>(size);  // abandoned: see the destructor
  auto r = write_all(out_, std::span(static_cast<const std::uint8_t*>(data), size));
  if (!r) {
    out_error_ = std::move(r).error();
    archive_set_error(ar_, EIO, "%s", out_error_->text().c_str());
    return -1;
  }
  return static_cast<long>(size);
}

IoError TarWriter::failure() {
  if (out_error_) return *out_error_;
  const char* text = archive_error_string(ar_);
  return IoError::make(IoErrorKind::Other, text ? text : "tar writer failed");
}

IoResult<void> TarWriter::start() {
  if (failed_) return unexpected(*failed_);
  if (closed_) return unexpected(IoError::make(IoErrorKind::Other, "the tar archive is already finished"));
  if (started_) return {};
  started_ = true;
  ar_ = archive_write_new();
  if (!ar_) {
    failed_ = IoError::make(IoErrorKind::OutOfMemory, {});
    return unexpected(*failed_);
  }
  // No blocking: headers and data go straight to the sink, and the archive
  // ends right after the two zero blocks of its end marker.
  if (archive_write_set_format_gnutar(ar_) != ARCHIVE_OK || archive_write_set_bytes_per_block(ar_, 0) != ARCHIVE_OK ||
      archive_write_open(ar_, this, nullptr, write_callback, nullptr) != ARCHIVE_OK) {
    failed_ = failure();
    return unexpected(*failed_);
  }
  return {};
}

IoResult<void> TarWriter::header(const std::string& path, bool is_dir, const TarSourceMeta& meta, std::uint64_t size) {
  HZ_TRY(start());
  EntryHandle h;
  if (!h.e) return unexpected(IoError::make(IoErrorKind::OutOfMemory, {}));
  archive_entry_copy_pathname(h.e, path.c_str());
  archive_entry_set_filetype(h.e, is_dir ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(h.e, static_cast<mode_t>(meta.mode));
  archive_entry_set_size(h.e, static_cast<la_int64_t>(size));
  archive_entry_set_mtime(h.e, static_cast<time_t>(meta.mtime), 0);
  archive_entry_set_uid(h.e, meta.uid);
  archive_entry_set_gid(h.e, meta.gid);
  if (archive_write_header(ar_, h.e) != ARCHIVE_OK) {
    failed_ = failure();
    return unexpected(*failed_);
  }
  return {};
}

IoResult<void> TarWriter::add_dir(const std::string& name, const TarSourceMeta& meta) {
  return header(name + "/", true, meta, 0);
}

IoResult<void> TarWriter::add_file(const std::string& name, const TarSourceMeta& meta, std::uint64_t size,
                                   Reader& data) {
  HZ_TRY(header(name, false, meta, size));
  if (size > 0 && !copy_) copy_ = std::make_unique_for_overwrite<std::uint8_t[]>(kSourceBuffer);
  std::uint64_t remaining = size;
  while (remaining > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kSourceBuffer, remaining));
    auto n = data.read(std::span(copy_.get(), want));
    if (!n) {
      failed_ = std::move(n).error();
      return unexpected(*failed_);
    }
    if (*n == 0) {
      failed_ = IoError::make(IoErrorKind::UnexpectedEof, "file `" + name + "` became shorter while being archived");
      return unexpected(*failed_);
    }
    la_ssize_t w = archive_write_data(ar_, copy_.get(), *n);
    if (w < 0 || static_cast<std::size_t>(w) != *n) {
      failed_ = failure();
      return unexpected(*failed_);
    }
    remaining -= *n;
  }
  return {};
}

IoResult<void> TarWriter::finish() {
  HZ_TRY(start());
  if (archive_write_close(ar_) != ARCHIVE_OK) {
    failed_ = failure();
    return unexpected(*failed_);
  }
  closed_ = true;
  return {};
}

IoResult<void> append_tar_source(TarWriter& tar, const std::filesystem::path& path, const std::string& name,
                                 bool is_dir, std::uint64_t size, const ProgressRef& progress) {
  TarSourceMeta meta = HZ_TRY(tar_source_meta(path, is_dir));
  if (is_dir) return tar.add_dir(name, meta);
  std::unique_ptr<Reader> file = HZ_TRY(FileReader::open(path));
  // The writer reads in pieces of its whole buffer, which a buffered reader
  // would pass straight through: its own buffer is left out. Every read still
  // looks at the cancel flag and counts.
  CountingBufferedRead source(std::move(file), progress, 0);
  return tar.add_file(name, meta, size, source);
}

}  // namespace hz
