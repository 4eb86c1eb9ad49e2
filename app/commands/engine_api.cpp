/*
 * Adapts the engine's operations to the fixed signatures the commands use, whatever form this
 * build's engine headers give them. Each public function forwards to an *_impl template, which
 * uses if constexpr with a requires-expression to call the hz:: overload when one accepts the
 * arguments. Operations that take progress first try the progress reference and then the
 * dereferenced progress. Otherwise the template returns an error, or none for name suggestion.
 * text_result and text_list_result turn path or string results into strings.
 */
#include "commands/engine_api.h"

#include <type_traits>

// The headers of the engine modules that this build holds (generated).
#include "engine_headers.h"

namespace hz {
// Keeps every operation's name declared, so that the checks below can ask
// whether a real overload is there. Nothing converts to this type.
struct EngineProbe {
  // With the constructor deleted and no conversions, no argument can select any of the probe
  // overloads below.
  EngineProbe() = delete;
};
// Without some declaration of each name in hz, the qualified calls inside the requires-expressions
// would fail name lookup at compile time instead of just making the requirement false.
void list_contents(EngineProbe) = delete;
void read_entry(EngineProbe) = delete;
void detect_archive_format(EngineProbe) = delete;
void extract_archive(EngineProbe) = delete;
void test_archive(EngineProbe) = delete;
void create_archive(EngineProbe) = delete;
void suggest_archive_path(EngineProbe) = delete;
void repair_zip(EngineProbe) = delete;
void split_file(EngineProbe) = delete;
void join_parts(EngineProbe) = delete;
}  // namespace hz

namespace hz::app::engine {

namespace {

// For example, not_available("Repair") gives the Other error "Repair is not available in this
// build".
Unexpected<ArchiveError> not_available(const char* what) {
  return unexpected(ArchiveError::other(std::string(what) + " is not available in this build"));
}

// These overloads let an engine result be either a string or a path; maybe_unused because a build
// may use neither of them.
[[maybe_unused]] std::string as_text(const std::string& s) { return s; }
[[maybe_unused]] std::string as_text(const fs::path& p) { return p.string(); }

// A failure passes through with its error unchanged; a success is converted to text.
template <class R>
ArchiveResult<std::string> text_result(R&& r) {
  if (!r) return unexpected(std::move(r).error());
  return as_text(*r);
}

template <class R>
ArchiveResult<std::vector<std::string>> text_list_result(R&& r) {
  if (!r) return unexpected(std::move(r).error());
  std::vector<std::string> out;
  for (const auto& p : *r) out.push_back(as_text(p));
  return out;
}

// Each operation is a template so that the call inside `requires` is only
// checked against the declarations the build holds.
template <class P>
ArchiveResult<Listing> list_impl(const P& path, const Password& password) {
  // Qualified with hz:: so that the call reaches the engine's declarations, not this namespace's
  // forwarder of the same name, which would call itself.
  if constexpr (requires { hz::list_contents(path, password); })
    return hz::list_contents(path, password);
  else
    return not_available("Listing archives");
}

template <class P>
ArchiveResult<std::vector<std::uint8_t>> read_impl(const P& path, const std::string& entry, const Password& password,
                                                   std::uint64_t limit) {
  if constexpr (requires { hz::read_entry(path, entry, password, limit); })
    return hz::read_entry(path, entry, password, limit);
  else
    return not_available("Preview");
}

template <class P>
IoResult<std::optional<ArchiveFormat>> detect_impl(const P& path) {
  // Because the result type is IoResult, a missing operation is reported as an IoError of kind
  // Unsupported, not as an ArchiveError.
  if constexpr (requires { hz::detect_archive_format(path); })
    return hz::detect_archive_format(path);
  else
    return unexpected(IoError::make(IoErrorKind::Unsupported, "Format detection is not available in this build"));
}

template <class P>
ArchiveResult<std::vector<EntryFailure>> extract_impl(const P& path, const P& dest, const ExtractOptions& options,
                                                      const ProgressRef& progress) {
  // The second form covers engine overloads that take the progress object itself rather than the
  // reference holding it.
  if constexpr (requires { hz::extract_archive(path, dest, options, progress); })
    return hz::extract_archive(path, dest, options, progress);
  else if constexpr (requires { hz::extract_archive(path, dest, options, *progress); })
    return hz::extract_archive(path, dest, options, *progress);
  else
    return not_available("Extraction");
}

template <class P>
ArchiveResult<TestReport> test_impl(const P& path, const Password& password, const ProgressRef& progress) {
  if constexpr (requires { hz::test_archive(path, password, progress); })
    return hz::test_archive(path, password, progress);
  else if constexpr (requires { hz::test_archive(path, password, *progress); })
    return hz::test_archive(path, password, *progress);
  else
    return not_available("Testing archives");
}

template <class P>
ArchiveResult<void> create_impl(const std::vector<P>& sources, const P& dest, const CompressOptions& options,
                                const ProgressRef& progress) {
  if constexpr (requires { hz::create_archive(sources, dest, options, progress); })
    return hz::create_archive(sources, dest, options, progress);
  else if constexpr (requires { hz::create_archive(sources, dest, options, *progress); })
    return hz::create_archive(sources, dest, options, *progress);
  else
    return not_available("Compression");
}

template <class P>
std::optional<std::string> suggest_impl(const std::vector<P>& sources, ArchiveFormat format) {
  // There is no error channel here, so when the operation is absent the answer is no suggestion; a
  // returned path is turned into text.
  if constexpr (requires { hz::suggest_archive_path(sources, format); })
    return as_text(hz::suggest_archive_path(sources, format));
  else
    return std::nullopt;
}

template <class P>
ArchiveResult<RepairReport> repair_impl(const P& path, const Password& password, const ProgressRef& progress) {
  // The same two-step check on the progress argument as for extraction and testing.
  if constexpr (requires { hz::repair_zip(path, password, progress); })
    return hz::repair_zip(path, password, progress);
  else if constexpr (requires { hz::repair_zip(path, password, *progress); })
    return hz::repair_zip(path, password, *progress);
  else
    return not_available("Repair");
}

template <class P>
ArchiveResult<std::vector<std::string>> split_impl(const P& path, std::uint64_t part_size,
                                                   const ProgressRef& progress) {
  // Each part the engine returns, whether a path or a string, becomes a string.
  if constexpr (requires { hz::split_file(path, part_size, progress); })
    return text_list_result(hz::split_file(path, part_size, progress));
  else if constexpr (requires { hz::split_file(path, part_size, *progress); })
    return text_list_result(hz::split_file(path, part_size, *progress));
  else
    return not_available("Splitting");
}

template <class P>
ArchiveResult<std::string> join_impl(const P& path, const ProgressRef& progress) {
  // The joined output, a path or a string, is returned as text.
  if constexpr (requires { hz::join_parts(path, progress); })
    return text_result(hz::join_parts(path, progress));
  else if constexpr (requires { hz::join_parts(path, *progress); })
    return text_result(hz::join_parts(path, *progress));
  else
    return not_available("Joining");
}

}  // namespace

// Each public function instantiates its template with P = fs::path, so the requires checks happen
// only here.
ArchiveResult<Listing> list_contents(const fs::path& path, const Password& password) {
  return list_impl(path, password);
}

ArchiveResult<std::vector<std::uint8_t>> read_entry(const fs::path& path, const std::string& entry,
                                                    const Password& password, std::uint64_t limit) {
  return read_impl(path, entry, password, limit);
}

IoResult<std::optional<ArchiveFormat>> detect_archive_format(const fs::path& path) { return detect_impl(path); }

ArchiveResult<std::vector<EntryFailure>> extract_archive(const fs::path& path, const fs::path& dest,
                                                         const ExtractOptions& options, const ProgressRef& progress) {
  return extract_impl(path, dest, options, progress);
}

ArchiveResult<TestReport> test_archive(const fs::path& path, const Password& password, const ProgressRef& progress) {
  return test_impl(path, password, progress);
}

ArchiveResult<void> create_archive(const std::vector<fs::path>& sources, const fs::path& dest,
                                   const CompressOptions& options, const ProgressRef& progress) {
  return create_impl(sources, dest, options, progress);
}

std::optional<std::string> suggest_archive_path(const std::vector<fs::path>& sources, ArchiveFormat format) {
  return suggest_impl(sources, format);
}

ArchiveResult<RepairReport> repair_zip(const fs::path& path, const Password& password, const ProgressRef& progress) {
  return repair_impl(path, password, progress);
}

ArchiveResult<std::vector<std::string>> split_file(const fs::path& path, std::uint64_t part_size,
                                                   const ProgressRef& progress) {
  return split_impl(path, part_size, progress);
}

ArchiveResult<std::string> join_parts(const fs::path& path, const ProgressRef& progress) {
  return join_impl(path, progress);
}

}  // namespace hz::app::engine
