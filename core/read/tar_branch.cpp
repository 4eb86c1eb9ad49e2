// The tar family: listing, preview, extraction and test over the tar reader
// on the decoded stream.
#include "codec/stream_decoder.h"
#include "read/branches.h"
#include "tar/tar_reader.h"
#include "utf8.h"

namespace hz::read {

namespace {

ArchiveResult<std::unique_ptr<TarReader>> open_tar(ArchiveFormat format, std::unique_ptr<Reader> input) {
  auto decoded = HZ_TRY(codec::open_stream_decoder(format, std::move(input)));
  return std::make_unique<TarReader>(std::move(decoded));
}

bool create_folder(const fs::path& p, std::error_code& ec) {
  fs::create_directories(p, ec);
  return !ec;
}

}  // namespace

ArchiveResult<void> list_tar(ArchiveFormat format, ArchiveInput input, Listing& listing) {
  auto tar = HZ_TRY(open_tar(format, std::move(input.reader)));
  for (;;) {
    const TarEntry* e = HZ_TRY_MAP(tar->next(), error_from_io);
    if (!e) return {};
    listing.entries.push_back(EntryInfo{normalize_entry_name(lossy_utf8(e->path)), e->size.value_or(0), 0,
                                        e->kind == TarEntryKind::Directory, false});
  }
}

ArchiveResult<Bytes> preview_tar(ArchiveFormat format, ArchiveInput input, const std::string& wanted,
                                 std::uint64_t limit) {
  auto tar = HZ_TRY(open_tar(format, std::move(input.reader)));
  for (;;) {
    const TarEntry* e = HZ_TRY_MAP(tar->next(), error_from_io);
    if (!e) return unexpected(ArchiveError::other("Entry not found"));
    if (normalize_entry_name(lossy_utf8(e->path)) != wanted) continue;
    if (e->size && *e->size > limit) return unexpected(ArchiveError::other("File is too large to preview"));
    // An entry whose size cannot be read is held to the limit as it is read.
    Bytes out = HZ_TRY_MAP(read_bounded(*tar, limit), error_from_io);
    if (out.size() > limit) return unexpected(ArchiveError::other("File is too large to preview"));
    return out;
  }
}

ArchiveResult<void> extract_tar(ArchiveFormat format, std::unique_ptr<CountingRead> input, ExtractContext& ctx) {
  auto tar = HZ_TRY(open_tar(format, std::move(input)));
  const bool keep_going = ctx.options.keep_going;
  // A failure of the stream itself: it ends the call, or under keep_going
  // the rest of the archive.
  auto stream_failed = [&](IoError f) -> ArchiveResult<void> {
    if (!keep_going || f.is_cancel()) return unexpected(error_from_io(std::move(f)));
    ctx.failures.emplace_back("(rest of archive)", f.text());
    return {};
  };
  for (;;) {
    auto next = tar->next();
    if (ctx.progress->cancelled()) return unexpected(ArchiveError::cancelled());
    if (!next) return stream_failed(std::move(next).error());
    const TarEntry* e = *next;
    if (!e) {
      // After the end-of-archive marker the stream is read to its end, so
      // that a compressed stream's own checksum and end are checked.
      auto rest = discard_all(*tar, *ctx.progress);
      if (!rest) return stream_failed(std::move(rest).error());
      return {};
    }
    std::string name = lossy_utf8(e->path);
    if (!is_selected(ctx.selection, name)) continue;
    auto target = safe_entry_path(ctx.dest, name);
    if (!target) continue;
    set_current_item(*ctx.progress, name);
    std::error_code ec;
    if (e->kind == TarEntryKind::Directory) {
      if (!create_folder(*target, ec)) return unexpected(error_from_io(io_error_from(ec)));
      continue;
    }
    auto final_path = HZ_TRY_MAP(resolve_conflict(*target, ctx.options.overwrite, *ctx.progress), error_from_io);
    if (!final_path) continue;
    if (!create_folder(final_path->parent_path(), ec)) return unexpected(error_from_io(io_error_from(ec)));
    auto unpacked = tar->unpack(ctx.dest, *final_path, *ctx.progress);
    if (unpacked) continue;
    IoError f = std::move(unpacked).error();
    if (!keep_going || f.is_cancel()) return unexpected(error_from_io(std::move(f)));
    ctx.failures.emplace_back(std::move(name), f.text());
  }
}

// Reads every entry to its end. `name` holds the path of the last entry
// whose header was read ("(archive)" before the first).
IoResult<void> walk_tar_entries(TarReader& tar, Progress& progress, std::string& name, std::uint64_t& ok) {
  for (;;) {
    const TarEntry* e = HZ_TRY(tar.next());
    if (!e) return {};
    name = lossy_utf8(e->path);
    set_current_item(progress, name);
    HZ_TRY(discard_all(tar, progress));
    if (e->kind != TarEntryKind::Directory) ++ok;
  }
}

ArchiveResult<void> test_tar(ArchiveFormat format, std::unique_ptr<CountingRead> input, const ProgressRef& progress,
                             TestReport& report) {
  auto tar = HZ_TRY(open_tar(format, std::move(input)));
  std::string name = "(archive)";
  auto walked = walk_tar_entries(*tar, *progress, name, report.ok);
  if (walked) {
    // The end-of-archive marker: the rest of the stream belongs to no entry.
    name = "(archive)";
    walked = discard_all(*tar, *progress);
  }
  if (walked) return {};
  ArchiveError e = error_from_io(std::move(walked).error());
  if (e.kind == ArchiveErrorKind::Cancelled) return unexpected(std::move(e));
  report.bad.emplace_back(std::move(name), error_message(e));
  return {};
}

}  // namespace hz::read
