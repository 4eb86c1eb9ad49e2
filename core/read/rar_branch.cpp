// RAR archives: listing, preview, extraction and test through the RAR layer,
// which opens the archive by its path itself.
#include "rar/rar_archive.h"
#include "read/branches.h"
#include "read/read.h"

namespace hz::read {

namespace {

using rar::RarArchive;
using rar::RarOpenMode;

// A failure of RarArchive::open is turned into an archive error through rar_error.
ArchiveResult<RarArchive> open_rar(const fs::path& archive, RarOpenMode mode,
                                   const std::optional<std::string>& password) {
  auto arc = RarArchive::open(archive, mode, password);
  if (!arc) return unexpected(rar::rar_error(arc.error()));
  return std::move(*arc);
}

// Maps a RAR layer result to an archive result. The void case is chosen at compile time, since
// there is no value to move.
template <class T>
ArchiveResult<T> converted(rar::RarResult<T> r) {
  if (!r) return unexpected(rar::rar_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

ArchiveResult<void> list_rar(const fs::path& archive, const std::optional<std::string>& password, Listing& listing) {
  auto arc = HZ_TRY(open_rar(archive, RarOpenMode::List, password));
  // Solidity comes from the archive flags. Each entry's packed size is listed as 0.
  listing.solid = (arc.flags() & rar::kRarArchiveSolid) != 0;
  for (;;) {
    auto h = HZ_TRY(converted(arc.read_header()));
    if (!h) return {};
    listing.entries.push_back(
        EntryInfo{normalize_entry_name(h->name), h->unpacked_size, 0, h->is_dir(), h->encrypted()});
  }
}

// wanted is compared as given against each normalized header name, so the caller must pass it
// already normalized. The limit is checked against the declared unpacked size only.
ArchiveResult<Bytes> preview_rar(const fs::path& archive, const std::string& wanted,
                                 const std::optional<std::string>& password, std::uint64_t limit) {
  auto arc = HZ_TRY(open_rar(archive, RarOpenMode::Process, password));
  for (;;) {
    auto h = HZ_TRY(converted(arc.read_header()));
    if (!h) return unexpected(ArchiveError::other("Entry not found"));
    if (normalize_entry_name(h->name) != wanted) {
      HZ_TRY(converted(arc.skip()));
      continue;
    }
    if (h->unpacked_size > limit) return unexpected(ArchiveError::other("File is too large to preview"));
    return converted(arc.read_to_memory());
  }
}

// The archive is listed once beforehand, through a separate open, to sum the decoded sizes as the
// progress total. The done count is reset to 0 before the second open processes the entries.
ArchiveResult<void> extract_rar(ExtractContext& ctx) {
  Listing listing = HZ_TRY(list_contents(ctx.archive, ctx.password));
  std::uint64_t total = 0;
  for (const auto& e : listing.entries) total += e.size;
  Progress& progress = *ctx.progress;
  progress.done.store(0);
  progress.set_total(total);

  auto arc = HZ_TRY(open_rar(ctx.archive, RarOpenMode::Process, ctx.password));
  for (;;) {
    auto h = HZ_TRY(converted(arc.read_header()));
    if (!h) return {};
    if (progress.cancelled()) return unexpected(ArchiveError::cancelled());
    const std::string& name = h->name;
    // An unselected entry, or one whose name the guard refuses, gets no target and is skipped
    // below.
    auto target = is_selected(ctx.selection, name) ? safe_entry_path(ctx.dest, name) : std::nullopt;
    std::error_code ec;
    if (target && h->is_dir()) {
      fs::create_directories(*target, ec);
      if (ec) return unexpected(error_from_io(io_error_from(ec)));
    }
    std::optional<fs::path> final_path;
    // A directory never gets a final path: it is created above and its header is then skipped like
    // an unselected entry.
    if (target && !h->is_dir())
      final_path = HZ_TRY_MAP(resolve_conflict(*target, ctx.options.overwrite, progress), error_from_io);
    if (!final_path) {
      HZ_TRY(converted(arc.skip()));
      continue;
    }
    set_current_item(progress, name);
    fs::create_directories(final_path->parent_path(), ec);
    if (ec) return unexpected(error_from_io(io_error_from(ec)));
    auto extracted = converted(arc.extract_to(*final_path, &progress));
    if (extracted) {
      // Progress advances by the declared unpacked size once the layer has written the file.
      progress.add_done(h->unpacked_size);
      continue;
    }
    ArchiveError e = std::move(extracted).error();
    // Only corrupt data is recorded under keep_going, and extraction then stops at that entry.
    // Every other failure ends the call.
    if (ctx.options.keep_going && e.kind == ArchiveErrorKind::Corrupt) {
      ctx.failures.emplace_back(name, error_message(e));
      return {};  // the handle is spent after a failed extraction
    }
    return unexpected(std::move(e));
  }
}

// A header failure is recorded as "(archive header)" and ends the test successfully. Password and
// cancel failures end the call. Any other entry failure is recorded, and the test stops after that
// first bad entry.
ArchiveResult<void> test_rar(const fs::path& archive, const std::optional<std::string>& password,
                             const ProgressRef& progress, TestReport& report) {
  auto arc = HZ_TRY(open_rar(archive, RarOpenMode::Process, password));
  for (;;) {
    if (progress->cancelled()) return unexpected(ArchiveError::cancelled());
    auto h = converted(arc.read_header());
    if (!h) {
      report.bad.emplace_back("(archive header)", error_message(h.error()));
      return {};
    }
    if (!*h) return {};
    set_current_item(*progress, (*h)->name);
    auto tested = converted(arc.test(progress.get()));
    if (tested) {
      if (!(*h)->is_dir()) ++report.ok;
      continue;
    }
    ArchiveError e = std::move(tested).error();
    if (e.kind == ArchiveErrorKind::NeedPassword || e.kind == ArchiveErrorKind::WrongPassword ||
        e.kind == ArchiveErrorKind::Cancelled)
      return unexpected(std::move(e));
    report.bad.emplace_back((*h)->name, error_message(e));
    return {};
  }
}

}  // namespace hz::read
