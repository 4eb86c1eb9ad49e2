// Single-file archives (gz, xz, zst, bz2): one entry, the decoded stream.
#include "codec/stream_decoder.h"
#include "io/file.h"
#include "read/branches.h"
#include "read/read.h"

namespace hz::read {

// The entry is named after the archive file and its packed size is the whole archive's size; its
// decoded size is set only for a gzip archive of at least four bytes.
ArchiveResult<void> list_stream(const fs::path& archive, Listing& listing) {
  EntryInfo entry;
  entry.path = normalize_entry_name(stream_entry_name(archive));
  entry.packed = listing.archive_size;
  if (listing.format == ArchiveFormat::Gz && listing.archive_size >= 4) {
    // The length field of the last member's trailer, read from the named file.
    auto file = HZ_TRY_MAP(FileReader::open(archive), error_from_io);
    HZ_TRY_MAP(file->seek(SeekFrom::End, -4), error_from_io);
    std::uint8_t b[4];
    HZ_TRY_MAP(read_exact(*file, b), error_from_io);
    // The field is little-endian, so bytes 10 27 00 00 give 0x2710 = 10000; being 32 bits wide, it
    // holds the decoded size modulo 2^32.
    entry.size = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  }
  listing.entries.push_back(std::move(entry));
  return {};
}

ArchiveResult<Bytes> preview_stream(ArchiveFormat format, ArchiveInput input, std::uint64_t limit) {
  auto decoder = HZ_TRY(codec::open_stream_decoder(format, std::move(input.reader)));
  // Nothing declares the decoded size: one byte past the limit tells.
  Bytes out = HZ_TRY_MAP(read_bounded(*decoder, limit), error_from_io);
  // A result of limit + 1 bytes means more data followed, so the entry is refused rather than cut
  // short.
  if (out.size() > limit) return unexpected(ArchiveError::other("File is too large to preview"));
  return out;
}

ArchiveResult<void> extract_stream(ArchiveFormat format, std::unique_ptr<CountingRead> input, ExtractContext& ctx) {
  auto decoder = HZ_TRY(codec::open_stream_decoder(format, std::move(input)));
  std::string name = stream_entry_name(ctx.archive);
  set_current_item(*ctx.progress, name);
  auto target = HZ_TRY_MAP(resolve_conflict(ctx.dest / name, ctx.options.overwrite, *ctx.progress), error_from_io);
  // An empty result from resolve_conflict means the file is not to be written, and the call
  // succeeds with nothing extracted.
  if (!target) return {};
  auto written = write_entry_file(*decoder, *target, *ctx.progress);
  if (written) return {};
  IoError f = std::move(written).error();
  // Under keep_going, a failure other than a cancel is recorded against the entry name and the
  // call succeeds. A cancel always ends the call, and without keep_going the output goes through
  // discard_failed_output.
  if (ctx.options.keep_going && !f.is_cancel()) {
    ctx.failures.emplace_back(name, f.text());
    return {};
  }
  return unexpected(discard_failed_output(*target, std::move(f)));
}

ArchiveResult<void> test_stream(const fs::path& archive, ArchiveFormat format, std::unique_ptr<CountingRead> input,
                                TestReport& report) {
  ProgressRef progress = input->progress();
  auto decoder = HZ_TRY(codec::open_stream_decoder(format, std::move(input)));
  auto done = discard_all(*decoder, *progress);
  if (done) {
    // The single entry decoded to its end, so it counts as one good entry.
    report.ok = 1;
    return {};
  }
  ArchiveError e = error_from_io(std::move(done).error());
  // Only a cancel is returned as an error; any other decoding failure becomes a bad entry under
  // the archive-derived name, and the test itself succeeds.
  if (e.kind == ArchiveErrorKind::Cancelled) return unexpected(std::move(e));
  report.bad.emplace_back(stream_entry_name(archive), error_message(e));
  return {};
}

// Drops the reader's data until a read returns zero bytes, checking for a cancel before each read
// of up to 8192 bytes. An interrupted read is retried and any other failure is returned.
IoResult<void> discard_all(Reader& reader, const Progress& progress) {
  std::uint8_t buf[8192];
  for (;;) {
    HZ_TRY(check_cancel(progress));
    auto n = reader.read(buf);
    if (!n) {
      if (n.error().kind == IoErrorKind::Interrupted) continue;
      return unexpected(std::move(n).error());
    }
    if (*n == 0) return {};
  }
}

}  // namespace hz::read
