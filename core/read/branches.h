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
#include "read/walker.h"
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

using Bytes = std::vector<std::uint8_t>;

ArchiveResult<void> list_7z(ArchiveInput& input, const std::optional<std::string>& password, Listing& listing);
ArchiveResult<Bytes> preview_7z(ArchiveInput& input, const std::string& wanted,
                                const std::optional<std::string>& password, std::uint64_t limit);
ArchiveResult<void> extract_7z(CountingRead& input, ExtractContext& ctx);
ArchiveResult<void> test_7z(CountingRead& input, const std::optional<std::string>& password,
                            const ProgressRef& progress, TestReport& report);

}  // namespace hz::read
