// ZIP archives: listing, preview, extraction and test over our ZIP reader.
#include "read/branches.h"
#include "zip/zip_reader.h"

namespace hz::read {

namespace {

// Borrows the stored password as a view, or gives no password when none is set; the view is valid
// only while the optional it points into lives.
std::optional<std::string_view> pw_view(const std::optional<std::string>& password) {
  if (password) return std::string_view(*password);
  return std::nullopt;
}

// These kinds end extraction and test at once, whether or not keep_going is set; any other entry
// failure can be recorded and passed over.
bool stops_everything(const ArchiveError& e) {
  return e.kind == ArchiveErrorKind::NeedPassword || e.kind == ArchiveErrorKind::WrongPassword ||
         e.kind == ArchiveErrorKind::Cancelled;
}

}  // namespace

ArchiveResult<void> list_zip(ArchiveInput& input, Listing& listing) {
  auto archive = HZ_TRY_MAP(zip::ZipArchive::open(*input.reader), error_from_zip);
  listing.entries.reserve(archive.size());
  for (std::size_t i = 0; i < archive.size(); ++i) {
    // Each entry's local header is checked for its data offset, so one unreadable header fails the
    // whole listing instead of listing a broken entry.
    HZ_TRY_MAP(archive.data_offset(i), error_from_zip);
    const auto& e = archive.entry(i);
    listing.entries.push_back(
        EntryInfo{normalize_entry_name(e.name), e.size(), e.compressed_size(), e.is_dir(), e.encrypted()});
  }
  return {};
}

ArchiveResult<Bytes> preview_zip(ArchiveInput& input, const std::string& wanted,
                                 const std::optional<std::string>& password, std::uint64_t limit) {
  auto archive = HZ_TRY_MAP(zip::ZipArchive::open(*input.reader), error_from_zip);
  for (std::size_t i = 0; i < archive.size(); ++i) {
    if (!archive.data_offset(i)) continue;  // an unreadable local header is no match
    if (normalize_entry_name(archive.entry(i).name) != wanted) continue;
    auto data = HZ_TRY_MAP(archive.open_entry(i, pw_view(password)), error_from_zip);
    if (data->declared_size() > limit) return unexpected(ArchiveError::other("File is too large to preview"));
    // The entry reader fails once the data run past the declared size, which
    // is within the limit.
    return HZ_TRY_MAP(read_bounded(*data, limit), error_from_io);
  }
  // Also reached for an empty archive, and when the only entry with that name had an unreadable
  // local header.
  return unexpected(ArchiveError::other("Entry not found"));
}

ArchiveResult<void> extract_zip(CountingRead& input, ExtractContext& ctx) {
  auto archive = HZ_TRY_MAP(zip::ZipArchive::open(input), error_from_zip);
  for (std::size_t i = 0; i < archive.size(); ++i) {
    // Cancellation is checked before each entry, so a cancel is seen at the next entry boundary at
    // the latest.
    if (ctx.progress->cancelled()) return unexpected(ArchiveError::cancelled());
    const auto& entry = archive.entry(i);
    // Entries outside the selection are passed over before their data are
    // opened, so that an unselected entry can neither fail nor prompt.
    if (!is_selected(ctx.selection, entry.name)) continue;
    // One entry's steps run in this lambda so that every failure, from opening the data to writing
    // the file, reaches the single place where keep_going is applied. The data are opened before
    // the path is checked, so a selected directory, or an entry whose path is refused, still needs
    // the password.
    auto outcome = [&]() -> ArchiveResult<void> {
      auto data = HZ_TRY_MAP(archive.open_entry(i, pw_view(ctx.password)), error_from_zip);
      set_current_item(*ctx.progress, entry.name);
      auto target = safe_entry_path(ctx.dest, entry.name);
      // When safe_entry_path gives no path, the entry is passed over without a failure.
      if (!target) return {};
      if (entry.is_dir()) {
        std::error_code ec;
        std::filesystem::create_directories(*target, ec);
        if (ec) return unexpected(error_from_io(io_error_from(ec)));
        return {};
      }
      auto final_path = HZ_TRY_MAP(resolve_conflict(*target, ctx.options.overwrite, *ctx.progress), error_from_io);
      if (!final_path) return {};
      auto written = write_entry_file(*data, *final_path, *ctx.progress);
      if (!written) return unexpected(discard_failed_output(*final_path, std::move(written).error()));
      return {};
    }();
    if (outcome) continue;
    ArchiveError e = std::move(outcome).error();
    if (stops_everything(e) || !ctx.options.keep_going) return unexpected(std::move(e));
    // Failures are keyed by position, so entry 4 is recorded as "#4" whatever its name.
    ctx.failures.emplace_back("#" + std::to_string(i), error_message(e));
  }
  return {};
}

ArchiveResult<void> test_zip(CountingRead& input, const std::optional<std::string>& password,
                             const ProgressRef& progress, TestReport& report) {
  // An unreadable archive index is not returned as an error: unless it is a cancel, it becomes one
  // bad item and the test succeeds with nothing counted.
  auto opened = zip::ZipArchive::open(input);
  if (!opened) {
    ArchiveError e = error_from_zip(std::move(opened).error());
    if (e.kind == ArchiveErrorKind::Cancelled) return unexpected(std::move(e));
    report.bad.emplace_back("(archive index)", error_message(e));
    return {};
  }
  auto& archive = *opened;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    if (progress->cancelled()) return unexpected(ArchiveError::cancelled());
    const auto& entry = archive.entry(i);
    // An entry whose local header cannot be read is named by position, as "#2" for index 2.
    std::string name = archive.data_offset(i) ? entry.name : "#" + std::to_string(i);
    set_current_item(*progress, name);
    auto outcome = [&]() -> ArchiveResult<void> {
      auto data = HZ_TRY_MAP(archive.open_entry(i, pw_view(password)), error_from_zip);
      HZ_TRY_MAP(discard_all(*data, *progress), error_from_io);
      return {};
    }();
    if (outcome) {
      // Directories pass the test but are not counted as good files.
      if (!entry.is_dir()) ++report.ok;
      continue;
    }
    ArchiveError e = std::move(outcome).error();
    // Only password and cancel failures end the test; every other failure is recorded and the walk
    // goes on to the next entry.
    if (stops_everything(e)) return unexpected(std::move(e));
    report.bad.emplace_back(std::move(name), error_message(e));
  }
  return {};
}

}  // namespace hz::read
