// 7z archives: listing, preview, extraction and test over our 7z reader.
#include "read/sevenz_branch.h"

#include "read/branches.h"

namespace hz {

namespace {

// The failures that classification must never recast as a wrong password.
bool password_or_cancel(const ArchiveError& e) {
  return e.kind == ArchiveErrorKind::NeedPassword || e.kind == ArchiveErrorKind::Cancelled;
}

}  // namespace

// True on the first coder, in any folder, whose method id equals kAes.
bool uses_7z_aes(const std::vector<sevenz::Folder>& folders) {
  static const std::vector<std::uint8_t> kAes = {0x06, 0xF1, 0x07, 0x01};
  for (const auto& f : folders)
    for (const auto& c : f.coders)
      if (c.method == kAes) return true;
  return false;
}

// With a password given and AES in use, any preview failure other than a missing password or
// cancellation is reported as a wrong password.
ArchiveError classify_7z_preview_failure(sevenz::SevenZError failure, bool uses_aes, bool password_given) {
  ArchiveError e = error_from_7z(std::move(failure));
  if (password_given && uses_aes && !password_or_cancel(e)) return ArchiveError::wrong_password();
  return e;
}

ArchiveError classify_7z_failure(ArchiveError error, bool uses_aes, bool password_given, bool entry_decoded) {
  // Once an entry has decoded, the password has proven itself, so later failures keep their own
  // kind.
  if (uses_aes && password_given && !entry_decoded && !password_or_cancel(error)) return ArchiveError::wrong_password();
  return error;
}

namespace read {

namespace {

ArchiveResult<sevenz::Archive> open_7z(SeekableReader& input, const std::optional<std::string>& password) {
  // A missing password is passed as an empty view.
  return HZ_TRY_MAP(sevenz::Archive::open(input, password ? std::string_view(*password) : std::string_view()),
                    error_from_7z);
}

using sevenz::RunAnswer;
using sevenz::SevenZError;
using sevenz::SevenZResult;

}  // namespace

ArchiveResult<void> list_7z(ArchiveInput& input, const std::optional<std::string>& password, Listing& listing) {
  auto archive = HZ_TRY(open_7z(*input.reader, password));
  bool aes = uses_7z_aes(archive.folders());
  listing.solid = archive.solid();
  listing.entries.reserve(archive.entries().size());
  for (const auto& e : archive.entries())
    listing.entries.push_back(EntryInfo{normalize_entry_name(e.name), e.size, e.compressed_size, e.is_dir, aes});
  return {};
}

ArchiveResult<Bytes> preview_7z(ArchiveInput& input, const std::string& wanted,
                                const std::optional<std::string>& password, std::uint64_t limit) {
  auto archive = HZ_TRY(open_7z(*input.reader, password));
  const sevenz::Entry* found = nullptr;
  // The first entry whose normalized name matches is chosen; its data are then read by its stored,
  // unnormalized name.
  for (const auto& e : archive.entries()) {
    if (normalize_entry_name(e.name) == wanted) {
      found = &e;
      break;
    }
  }
  if (!found) return unexpected(ArchiveError::other("Entry not found"));
  // The declared size is checked before anything is decoded.
  if (found->size > limit) return unexpected(ArchiveError::other("File is too large to preview"));
  bool aes = uses_7z_aes(archive.folders());
  auto bytes = archive.read_entry_data(*input.reader, found->name);
  if (!bytes) return unexpected(classify_7z_preview_failure(std::move(bytes).error(), aes, password.has_value()));
  return std::move(*bytes);
}

ArchiveResult<void> extract_7z(CountingRead& input, ExtractContext& ctx) {
  auto archive = HZ_TRY(open_7z(input, ctx.password));
  const bool aes = uses_7z_aes(archive.folders());
  bool decoded = false;
  std::vector<EntryFailure> entry_failures;
  const Progress& progress = *ctx.progress;

  // run calls this once per entry, in order, with a reader over that entry's data. Its answer
  // tells the reader to go on or to abandon the current block.
  auto extract_7z_entry = [&](const sevenz::Entry& entry, Reader& data) -> SevenZResult<RunAnswer> {
    if (progress.cancelled()) return unexpected(SevenZError::io_failure(IoError::cancelled(), entry.name));
    bool selected = is_selected(ctx.selection, entry.name);
    auto target = safe_entry_path(ctx.dest, entry.name);
    // Directories are created only when selected and guarded, and never stop the run.
    if (entry.is_dir) {
      if (selected && target) {
        std::error_code ec;
        std::filesystem::create_directories(*target, ec);
        if (ec) return unexpected(SevenZError::io_failure(io_error_from(ec), "mkdir"));
      }
      return RunAnswer::Continue;
    }
    IoResult<void> outcome;
    std::optional<fs::path> final_path;
    if (selected && target) {
      auto resolved = resolve_conflict(*target, ctx.options.overwrite, progress);
      if (!resolved) return unexpected(SevenZError::io_failure(std::move(resolved).error(), entry.name));
      final_path = std::move(*resolved);
    }
    if (final_path) {
      set_current_item(*ctx.progress, entry.name);
      outcome = write_entry_file(data, *final_path, progress);
      if (!outcome) {
        std::error_code ec;
        // A failed write leaves no partial file behind; removal errors are ignored.
        fs::remove(*final_path, ec);
      }
    } else {
      outcome = discard_all(data, progress);  // every entry is decoded, written or not
    }
    if (outcome) {
      // Empty entries do not count as decoded, because they prove nothing about the password.
      if (entry.size != 0) decoded = true;
      return RunAnswer::Continue;
    }
    IoError f = std::move(outcome).error();
    // Recorded only under keep_going, and only when cancellation did not cause it and either data
    // has already decoded or AES is unused. With AES and nothing yet decoded, the failure
    // propagates so that classify_7z_failure can report a wrong password.
    if (f.text() != "cancelled" && ctx.options.keep_going && (decoded || !aes)) {
      entry_failures.emplace_back(entry.name, f.text());
      return RunAnswer::AbandonBlock;
    }
    return unexpected(SevenZError::io_failure(std::move(f), entry.name));
  };

  auto run = archive.run(input, extract_7z_entry);
  // Entry failures are appended before the run's outcome is judged, so they stay in ctx.failures
  // even when the run fails below.
  ctx.failures.insert(ctx.failures.end(), entry_failures.begin(), entry_failures.end());
  if (!run) {
    ArchiveError e = classify_7z_failure(error_from_7z(std::move(run).error()), aes, ctx.password.has_value(), decoded);
    // Only corrupt, I/O and other failures may be recorded; password and cancel failures always
    // end the call.
    bool collectable =
        e.kind == ArchiveErrorKind::Corrupt || e.kind == ArchiveErrorKind::Io || e.kind == ArchiveErrorKind::Other;
    if (!ctx.options.keep_going || !collectable) return unexpected(std::move(e));
    ctx.failures.emplace_back("(rest of archive)", error_message(e));
  }
  return {};
}

ArchiveResult<void> test_7z(CountingRead& input, const std::optional<std::string>& password,
                            const ProgressRef& progress, TestReport& report) {
  auto opened = open_7z(input, password);
  if (!opened) {
    ArchiveError e = std::move(opened).error();
    // A failure that stops everything ends the call. Any other open failure becomes the test's
    // only record.
    if (stops_everything(e)) return unexpected(std::move(e));
    report.bad.emplace_back("(archive header)", error_message(e));
    return {};
  }
  const auto& archive = *opened;
  const bool aes = uses_7z_aes(archive.folders());
  const bool given = password.has_value();
  std::vector<EntryFailure> records;

  auto verify_entry = [&](const sevenz::Entry& entry, Reader& data) -> SevenZResult<RunAnswer> {
    if (progress->cancelled()) return unexpected(SevenZError::io_failure(IoError::cancelled(), entry.name));
    set_current_item(*progress, entry.name);
    auto read = discard_all(data, *progress);
    if (read) {
      if (!entry.is_dir) ++report.ok;
      return RunAnswer::Continue;
    }
    IoError f = std::move(read).error();
    if (f.text() == "cancelled") return unexpected(SevenZError::io_failure(std::move(f), entry.name));
    // With AES, a password given and no good entry yet, the first failure ends the run as a
    // suspected password fault.
    if (aes && given && report.ok == 0) return unexpected(password_suspect_failure(std::move(f)));
    records.emplace_back(entry.name, error_message(error_from_io(std::move(f))));
    return RunAnswer::AbandonBlock;
  };

  auto run = archive.run(input, verify_entry);
  // In the same case a failed run reports a wrong password, and the per-entry records are dropped
  // because they are never inserted.
  if (!run && given && aes && report.ok == 0 && run.error().text().find("cancelled") == std::string::npos)
    return unexpected(ArchiveError::wrong_password());
  report.bad.insert(report.bad.end(), records.begin(), records.end());
  if (!run) {
    ArchiveError e = error_from_7z(std::move(run).error());
    if (stops_everything(e)) return unexpected(std::move(e));
    // A run failure that does not stop everything is recorded after the entry records, under
    // "(archive)".
    report.bad.emplace_back("(archive)", error_message(e));
  }
  return {};
}

}  // namespace read
}  // namespace hz
