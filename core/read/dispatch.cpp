// The common start of every read operation: detect the format, open the
// input, then hand over to the format's branch.
#include "format.h"
#include "read/branches.h"
#include "read/read.h"

namespace hz {

namespace {

// An io failure while detecting is converted to an archive error, and a file whose format is not
// recognised becomes unsupported.
ArchiveResult<ArchiveFormat> detect(const std::filesystem::path& path) {
  auto format = HZ_TRY_MAP(detect_archive_format(path), error_from_io);
  if (!format) return unexpected(ArchiveError::unsupported());
  return *format;
}

// An empty string counts as no password, so "" and a missing password reach the branches alike.
std::optional<std::string> given(const std::optional<std::string>& password) {
  if (password && !password->empty()) return password;
  return std::nullopt;
}

}  // namespace

// The format is detected before the input is opened; the archive's size comes from that opened
// input.
ArchiveResult<Listing> list_contents(const std::filesystem::path& path, const std::optional<std::string>& password) {
  ArchiveFormat format = HZ_TRY(detect(path));
  auto input = HZ_TRY_MAP(open_archive_input(path), error_from_io);
  Listing listing;
  listing.format = format;
  listing.archive_size = input.total;
  auto pw = given(password);
  switch (format) {
    case ArchiveFormat::Zip:
      HZ_TRY(read::list_zip(input, listing));
      break;
    case ArchiveFormat::SevenZ:
      HZ_TRY(read::list_7z(input, pw, listing));
      break;
    case ArchiveFormat::Rar:
      // The RAR branch works from the path, not from this input, so the reader opened here is let
      // go before it runs.
      input.reader.reset();
      HZ_TRY(read::list_rar(path, pw, listing));
      break;
    default:
      if (is_tar_family(format)) {
        // The tar branch takes the input over, moved in with its reader.
        HZ_TRY(read::list_tar(format, std::move(input), listing));
      } else {
        input.reader.reset();
        HZ_TRY(read::list_stream(path, listing));
      }
  }
  // The flag is ORed over the entries: entries marked {false, true, false} give true, and no
  // entries leave the flag as it was.
  for (const auto& e : listing.entries) listing.encrypted = listing.encrypted || e.encrypted;
  return listing;
}

ArchiveResult<std::vector<std::uint8_t>> read_entry(const std::filesystem::path& path, const std::string& name,
                                                    const std::optional<std::string>& password, std::uint64_t limit) {
  ArchiveFormat format = HZ_TRY(detect(path));
  // The wanted name is normalised once here, so every branch looks it up in the same form.
  std::string wanted = normalize_entry_name(name);
  auto input = HZ_TRY_MAP(open_archive_input(path), error_from_io);
  auto pw = given(password);
  switch (format) {
    case ArchiveFormat::Zip:
      return read::preview_zip(input, wanted, pw, limit);
    case ArchiveFormat::SevenZ:
      return read::preview_7z(input, wanted, pw, limit);
    case ArchiveFormat::Rar:
      input.reader.reset();
      return read::preview_rar(path, wanted, pw, limit);
    default:
      if (is_tar_family(format)) return read::preview_tar(format, std::move(input), wanted, limit);
      // Single-file formats get no name: their one entry is the one read.
      return read::preview_stream(format, std::move(input), limit);
  }
}

ArchiveResult<std::vector<EntryFailure>> extract_archive(const std::filesystem::path& path,
                                                         const std::filesystem::path& dest,
                                                         const ExtractOptions& options, const ProgressRef& progress) {
  ArchiveFormat format = HZ_TRY(detect(path));
  auto pw = given(options.password);
  auto selection = make_selection(options.only);
  std::error_code ec;
  // The destination is made before the archive is opened; if it cannot be made, nothing is read.
  std::filesystem::create_directories(dest, ec);
  if (ec) return unexpected(error_from_io(io_error_from(ec)));
  auto input = HZ_TRY_MAP(open_archive_input(path), error_from_io);
  // The total is the archive's size in bytes; the CountingRead below reports the archive bytes
  // read against it.
  progress->set_total(input.total);

  std::vector<EntryFailure> failures;
  // The context holds references to pw, selection and failures, locals that outlive every branch
  // call; the branches fill failures.
  read::ExtractContext ctx{path, dest, options, pw, selection, progress, failures};
  auto counted = std::make_unique<CountingRead>(std::move(input.reader), progress);
  switch (format) {
    case ArchiveFormat::Zip:
      HZ_TRY(read::extract_zip(*counted, ctx));
      break;
    case ArchiveFormat::SevenZ:
      HZ_TRY(read::extract_7z(*counted, ctx));
      break;
    case ArchiveFormat::Rar:
      // As in listing, the RAR branch opens the archive itself from ctx, so the counting reader is
      // dropped first.
      counted.reset();
      HZ_TRY(read::extract_rar(ctx));
      break;
    default:
      if (is_tar_family(format)) {
        HZ_TRY(read::extract_tar(format, std::move(counted), ctx));
      } else {
        HZ_TRY(read::extract_stream(format, std::move(counted), ctx));
      }
  }
  // Empty when every entry was extracted without a recorded failure.
  return failures;
}

ArchiveResult<TestReport> test_archive(const std::filesystem::path& path, const std::optional<std::string>& password,
                                       const ProgressRef& progress) {
  ArchiveFormat format = HZ_TRY(detect(path));
  auto input = HZ_TRY_MAP(open_archive_input(path), error_from_io);
  auto pw = given(password);
  TestReport report;
  progress->set_total(input.total);
  // RAR is handled before the counting wrapper is made, since its branch takes the path and not a
  // reader.
  if (format == ArchiveFormat::Rar) {
    input.reader.reset();
    HZ_TRY(read::test_rar(path, pw, progress, report));
    return report;
  }
  auto counted = std::make_unique<CountingRead>(std::move(input.reader), progress);
  switch (format) {
    case ArchiveFormat::Zip:
      HZ_TRY(read::test_zip(*counted, pw, progress, report));
      break;
    case ArchiveFormat::SevenZ:
      HZ_TRY(read::test_7z(*counted, pw, progress, report));
      break;
    default:
      if (is_tar_family(format)) {
        HZ_TRY(read::test_tar(format, std::move(counted), progress, report));
      } else {
        // Single-file tests get the path as well as the counted reader.
        HZ_TRY(read::test_stream(path, format, std::move(counted), report));
      }
  }
  return report;
}

}  // namespace hz
