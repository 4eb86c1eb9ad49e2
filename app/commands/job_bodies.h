// What each job's thread runs: one engine operation (or a short sequence)
// with the job's progress, ending in one store of its outcome. The start
// commands read their arguments and register a job running one of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/jobs.h"

namespace hz::app {

void run_extract_job(std::string path, std::string dest, ExtractOptions options, ProgressRef progress, SlotRef slot);
void run_compress_job(CompressReq req, ProgressRef progress, SlotRef slot);
void run_test_job(std::string path, std::optional<std::string> password, ProgressRef progress, SlotRef slot);
void run_repair_job(std::string path, std::optional<std::string> password, ProgressRef progress, SlotRef slot);
void run_split_job(std::string path, std::uint64_t part_mb, ProgressRef progress, SlotRef slot);
void run_join_job(std::string path, ProgressRef progress, SlotRef slot);

// The part size for a size in MiB, held at the largest value instead of
// wrapping around.
std::uint64_t mib_to_bytes(std::uint64_t mb);
// The salvage folder of a repair that cannot rebuild a ZIP archive.
std::string salvage_folder(const std::string& archive_path);

void start_extract(CommandCall& call, Jobs& jobs);
void start_compress(CommandCall& call, Jobs& jobs);
void start_test(CommandCall& call, Jobs& jobs);
void start_repair(CommandCall& call, Jobs& jobs);
void start_split(CommandCall& call, Jobs& jobs);
void start_join(CommandCall& call, Jobs& jobs);

}  // namespace hz::app
