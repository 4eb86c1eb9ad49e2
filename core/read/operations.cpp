// Listing, preview, extraction and test, each written once over the entry
// walker of the archive's format.
#include <functional>

#include "concat.h"
#include "format.h"
#include "read/entry_walker.h"
#include "read/placement.h"
#include "read/read.h"

namespace hz {

namespace fs = std::filesystem;

namespace {

// Messages for the two failures of read_entry that are not walker errors; the RAR and 7z branches
// spell the same texts inline.
const char* const kEntryNotFound = "Entry not found";
const char* const kTooLargeToPreview = "File is too large to preview";

// An I/O failure while probing becomes an archive error, and a file of no known format (an empty
// optional) becomes unsupported, so each public call below fails here before any walker is opened.
ArchiveResult<ArchiveFormat> detect(const fs::path& path) {
  auto format = HZ_TRY_MAP(detect_archive_format(path), error_from_io);
  if (!format) return unexpected(ArchiveError::unsupported());
  return *format;
}

// Opens the walker of the detected format. Extraction and test read the
// archive through a CountingRead, whose total is the archive's size.
ArchiveResult<std::unique_ptr<EntryWalker>> start(const fs::path& path, ArchiveFormat format, WalkMode mode,
                                                  const std::optional<std::string>& password,
                                                  const ProgressRef& progress, Listing* listing = nullptr,
                                                  const fs::path& dest = {}) {
  auto input = HZ_TRY_MAP(open_archive_input(path), error_from_io);
  if (listing) {
    listing->format = format;
    listing->archive_size = input.total;
  }
  // The input starts empty and is filled below by mode; the RAR walker resets it and, for
  // extraction, sets its own total in decoded bytes.
  WalkSource source{path, format, mode, nullptr, dest, input.total, given_password(password), progress};
  // Only extraction and test set the progress total and count archive bytes as they are read;
  // listing and preview leave the progress untouched.
  if (mode == WalkMode::Extract || mode == WalkMode::Test) {
    progress->set_total(input.total);
    source.input = std::make_unique<CountingRead>(std::move(input.reader), progress);
  } else {
    source.input = std::move(input.reader);
  }
  return open_walker(std::move(source));
}

// A failure of one entry's step: of its data, or of placing it on disk (its
// folder, its name), which each walker treats by its own rule.
struct StepFailure {
  ArchiveError error;
  // True when the failure came from creating the entry's folder or resolving its name; walk() then
  // applies rules.placement before the entry rule.
  bool placing = false;
};
using StepResult = Expected<void, StepFailure>;

// Wraps a data-side result as a non-placing failure, so walk() judges it by the entry rule only.
StepResult data_step(ArchiveResult<void> r) {
  if (!r) return unexpected(StepFailure{std::move(r).error(), false});
  return {};
}

// Visits every entry. A failure of one entry, or of the walk between
// entries, is recorded where the format's rules allow it and `going_on`
// (keep_going, or a test) holds; otherwise it ends the call.
ArchiveResult<void> walk(EntryWalker& walker, const OperationRules& rules, const Progress& progress, bool going_on,
                         std::vector<EntryFailure>& failures, const std::function<StepResult(const WalkEntry&)>& each) {
  // The walker registers its own rule for the failure first, and only then is the format asked for
  // a label. With no label, or with going_on false, the failure ends the call; otherwise it is
  // recorded. Either way the walk stops, because every caller returns this result at once.
  auto walk_failed = [&](ArchiveError e) -> ArchiveResult<void> {
    walker.own_walk_rule(e);
    auto label = walk_failure_label(rules, e, walker.failure_facts());
    if (!label || !going_on) return unexpected(std::move(e));
    failures.emplace_back(std::move(*label), recorded_text(rules, e, walker.failure_facts()));
    return {};
  };
  for (;;) {
    auto next = walker.next();
    if (!next) {
      // Cancellation is checked before the error is judged, so a read cut short by the cancel flag
      // reports cancelled rather than the reader's own failure.
      if (progress.cancelled()) return unexpected(ArchiveError::cancelled());
      return walk_failed(std::move(next).error());
    }
    const WalkEntry* entry = *next;
    // A null entry marks the end of the archive: the walk succeeds.
    if (!entry) return {};
    if (progress.cancelled()) return unexpected(ArchiveError::cancelled());
    auto done = each(*entry);
    if (done) continue;
    StepFailure f = std::move(done).error();
    // EndsCall returns at once, even under going_on, and records nothing. EndsWalk goes through
    // walk_failed, which may record and then end the walk successfully. OfTheEntry falls through
    // to the entry rule below.
    if (f.placing) {
      switch (rules.placement) {
        case PlacementFailure::EndsCall:
          return unexpected(std::move(f.error));
        case PlacementFailure::EndsWalk:
          return walk_failed(std::move(f.error));
        case PlacementFailure::OfTheEntry:
          break;
      }
    }
    ArchiveError& e = f.error;
    // own_entry_rule is called first; when it answers true, the format rule is not consulted.
    bool stops = walker.own_entry_rule(e) || entry_failure_stops(rules, e, walker.failure_facts());
    if (stops || !going_on) return unexpected(std::move(e));
    failures.emplace_back(entry->label, recorded_text(rules, e, walker.failure_facts()));
    // For formats whose rules end the walk on an entry failure, the walk stops after recording the
    // first one and still succeeds.
    if (rules.entry.ends_walk) return {};
  }
}

// An existing folder is not a failure for create_directories; only an error code is turned into an
// archive error.
ArchiveResult<void> create_folder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return unexpected(error_from_io(io_error_from(ec)));
  return {};
}

}  // namespace

// Any walker error ends the listing: nothing is collected past a failure. The progress is a fresh
// one because listing reports none.
ArchiveResult<Listing> list_contents(const fs::path& path, const std::optional<std::string>& password) {
  ArchiveFormat format = HZ_TRY(detect(path));
  Listing listing;
  auto walker = HZ_TRY(start(path, format, WalkMode::List, password, new_progress(), &listing));
  for (;;) {
    const WalkEntry* e = HZ_TRY(walker->next());
    if (!e) break;
    listing.entries.push_back(
        EntryInfo{normalize_entry_name(e->name), e->size.value_or(0), e->packed, e->is_dir, e->encrypted});
    // The listing counts as encrypted when any one entry is, e.g. entries (false, true, false)
    // give true.
    listing.encrypted = listing.encrypted || e->encrypted;
  }
  // Solidity is asked only after every header has been walked.
  listing.solid = walker->solid();
  return listing;
}

ArchiveResult<std::vector<std::uint8_t>> read_entry(const fs::path& path, const std::string& name,
                                                    const std::optional<std::string>& password, std::uint64_t limit) {
  ArchiveFormat format = HZ_TRY(detect(path));
  // Normalized once, then compared with each entry's normalized name.
  std::string wanted = normalize_entry_name(name);
  auto walker = HZ_TRY(start(path, format, WalkMode::Preview, password, new_progress()));
  for (;;) {
    const WalkEntry* e = HZ_TRY(walker->next());
    if (!e) return unexpected(ArchiveError::other(kEntryNotFound));
    // An entry with a made name is taken without any name comparison, so the first such entry is
    // the one previewed.
    if (!e->made_name && normalize_entry_name(e->name) != wanted) {
      HZ_TRY(walker->skip());
      continue;
    }
    HZ_TRY(walker->open());
    // A declared size over the limit fails without reading any data.
    if (e->size && *e->size > limit) return unexpected(ArchiveError::other(kTooLargeToPreview));
    // Where nothing declares the size, or the declaration is wrong, one byte
    // past the limit tells.
    BoundedSink sink(limit);
    auto read = walker->read(sink);
    // Checked before the read's own result, so a read that fails once the sink has passed its
    // limit reports too large. Example: limit 1000, an undeclared size and 1001 decoded bytes give
    // too large.
    if (sink.over_limit()) return unexpected(ArchiveError::other(kTooLargeToPreview));
    if (!read) return unexpected(std::move(read).error());
    return sink.take();
  }
}

ArchiveResult<std::vector<EntryFailure>> extract_archive(const fs::path& path, const fs::path& dest,
                                                         const ExtractOptions& options, const ProgressRef& progress) {
  ArchiveFormat format = HZ_TRY(detect(path));
  auto selection = make_selection(options.only);
  // The destination is created before the archive is opened, so an unusable destination fails
  // before any archive read.
  HZ_TRY(create_folder(dest));
  auto walker = HZ_TRY(start(path, format, WalkMode::Extract, options.password, progress, nullptr, dest));
  const OperationRules& rules = failure_rules(format).extract;

  // Entries outside the selection are passed over before their data are
  // opened, so that an unselected entry can neither fail nor prompt.
  auto place = [&](const WalkEntry& e) -> StepResult {
    // Marks failures of folder creation and name resolution as placing failures.
    auto placing = [](ArchiveError error) { return unexpected(StepFailure{std::move(error), true}); };
    // Made names bypass the selection.
    if (!e.made_name && !is_selected(selection, e.name)) return data_step(walker->skip());
    if (auto opened = walker->open(); !opened) return data_step(std::move(opened));
    // Made names are joined to dest directly. Other names go through safe_entry_path, and a
    // refused name is skipped without any recorded failure.
    auto target = e.made_name ? std::optional<fs::path>(dest / e.name) : safe_entry_path(dest, e.name);
    if (!target) return data_step(walker->skip());
    set_current_item(*progress, e.name);
    if (e.is_dir) {
      if (auto made = create_folder(*target); !made) return placing(std::move(made).error());
      return data_step(walker->skip());
    }
    // Replace keeps the target, Skip yields none (the entry's data are skipped), and any other
    // policy finds a numbered free name such as "a (2).txt". A failure of that search,
    // cancellation included, is a placing failure.
    auto final_path = resolve_conflict(*target, options.overwrite, *progress);
    if (!final_path) return placing(error_from_io(std::move(final_path).error()));
    if (!*final_path) return data_step(walker->skip());
    auto written = walker->write_file(**final_path);
    if (written) return {};
    ArchiveError failed = std::move(written).error();
    // The partial file is kept only where keeps_partial allows it. Otherwise it is removed and the
    // write's own error is returned unchanged. Either way the failure counts as a data failure.
    if (!keeps_partial(rules, options.keep_going, walker->failure_facts()))
      failed = discard_failed_output(**final_path, std::move(failed));
    return unexpected(StepFailure{std::move(failed), false});
  };

  std::vector<EntryFailure> failures;
  HZ_TRY(walk(*walker, rules, *progress, options.keep_going, failures, place));
  return failures;
}

// going_on is always true here, so every failure the format's test rules let through is collected
// in report.bad instead of ending the call.
ArchiveResult<TestReport> test_archive(const fs::path& path, const std::optional<std::string>& password,
                                       const ProgressRef& progress) {
  ArchiveFormat format = HZ_TRY(detect(path));
  TestReport report;
  auto walker = HZ_TRY(start(path, format, WalkMode::Test, password, progress));
  NullWriter none;
  auto verify = [&](const WalkEntry& e) -> StepResult {
    set_current_item(*progress, e.label);
    auto read = walker->open();
    // The data are read only after open succeeds. Directories are opened and read as well, but
    // only files that pass both steps are counted as good.
    if (read) read = walker->read(none);
    if (read && !e.is_dir) ++report.ok;
    return data_step(std::move(read));
  };
  HZ_TRY(walk(*walker, failure_rules(format).test, *progress, true, report.bad, verify));
  return report;
}

}  // namespace hz
