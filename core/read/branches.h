// The per-format branches behind list_contents, read_entry,
// extract_archive and test_archive. Each gets the opened input and what the
// common start already worked out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "concat.h"
#include "io/progress.h"
#include "read/placement.h"
#include "records.h"

namespace hz::read {

namespace fs = std::filesystem;

// What every extraction branch needs.
struct ExtractContext {
  const fs::path& archive;
  const fs::path& dest;
  const ExtractOptions& options;
  const std::optional<std::string>& password;  // given only when not empty
  const std::optional<SelectionSet>& selection;
  const ProgressRef& progress;
  std::vector<EntryFailure>& failures;
};

ArchiveResult<void> list_zip(ArchiveInput& input, Listing& listing);
ArchiveResult<void> list_7z(ArchiveInput& input, const std::optional<std::string>& password, Listing& listing);
ArchiveResult<void> list_rar(const fs::path& archive, const std::optional<std::string>& password, Listing& listing);
ArchiveResult<void> list_tar(ArchiveFormat format, ArchiveInput input, Listing& listing);
ArchiveResult<void> list_stream(const fs::path& archive, Listing& listing);

using Bytes = std::vector<std::uint8_t>;
ArchiveResult<Bytes> preview_zip(ArchiveInput& input, const std::string& wanted,
                                 const std::optional<std::string>& password, std::uint64_t limit);
ArchiveResult<Bytes> preview_7z(ArchiveInput& input, const std::string& wanted,
                                const std::optional<std::string>& password, std::uint64_t limit);
ArchiveResult<Bytes> preview_rar(const fs::path& archive, const std::string& wanted,
                                 const std::optional<std::string>& password, std::uint64_t limit);
ArchiveResult<Bytes> preview_tar(ArchiveFormat format, ArchiveInput input, const std::string& wanted,
                                 std::uint64_t limit);
ArchiveResult<Bytes> preview_stream(ArchiveFormat format, ArchiveInput input, std::uint64_t limit);

// The archive input of extraction and test is read through a CountingRead.
ArchiveResult<void> extract_zip(CountingRead& input, ExtractContext& ctx);
ArchiveResult<void> extract_7z(CountingRead& input, ExtractContext& ctx);
ArchiveResult<void> extract_rar(ExtractContext& ctx);
ArchiveResult<void> extract_tar(ArchiveFormat format, std::unique_ptr<CountingRead> input, ExtractContext& ctx);
ArchiveResult<void> extract_stream(ArchiveFormat format, std::unique_ptr<CountingRead> input, ExtractContext& ctx);

ArchiveResult<void> test_zip(CountingRead& input, const std::optional<std::string>& password,
                             const ProgressRef& progress, TestReport& report);
ArchiveResult<void> test_7z(CountingRead& input, const std::optional<std::string>& password,
                            const ProgressRef& progress, TestReport& report);
ArchiveResult<void> test_rar(const fs::path& archive, const std::optional<std::string>& password,
                             const ProgressRef& progress, TestReport& report);
ArchiveResult<void> test_tar(ArchiveFormat format, std::unique_ptr<CountingRead> input, const ProgressRef& progress,
                             TestReport& report);
ArchiveResult<void> test_stream(const fs::path& archive, ArchiveFormat format, std::unique_ptr<CountingRead> input,
                                TestReport& report);

// Reads until the data end, or until one byte more than `limit` is held:
// a result longer than the limit means the data go on. Memory peaks near
// the size of the result, never at twice it.
IoResult<Bytes> read_bounded(Reader& reader, std::uint64_t limit);

// Reads to the end and discards, in 8 KiB reads, looking at the cancel flag
// before each; interrupted reads are retried, nothing else is.
IoResult<void> discard_all(Reader& reader, const Progress& progress);

}  // namespace hz::read
