#include "tools/join.h"

#include "concat.h"
#include "io/buffered.h"

namespace hz {

namespace {

// Pieces as large as the write buffer pass straight through it; small pieces
// (8 KiB) cost more than half the throughput of a plain cat.
constexpr std::size_t kPieceSize = 1 << 20;
constexpr std::size_t kWriteBuffer = 1 << 20;

// Anything at all under the path, a dangling link included.
bool taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

IoResult<void> copy_parts(Reader& parts, Writer& out, Progress& progress) {
  std::vector<std::uint8_t> piece(kPieceSize);
  for (;;) {
    std::size_t n = HZ_TRY(parts.read(piece));
    if (n == 0) break;
    HZ_TRY(check_cancel(progress));
    HZ_TRY(write_all(out, std::span<const std::uint8_t>(piece.data(), n)));
    progress.add_done(n);
  }
  return out.flush();
}

}  // namespace

std::filesystem::path free_join_output(const std::filesystem::path& base) {
  if (!taken(base)) return base;
  std::filesystem::path folder = base.has_parent_path() ? base.parent_path() : std::filesystem::path(".");
  std::string stem = base.stem().string();
  std::string ext = base.extension().string();  // with its dot, or empty
  for (std::uint64_t n = 2;; ++n) {
    std::filesystem::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!taken(candidate)) return candidate;
  }
}

ArchiveResult<std::string> join_parts(const std::filesystem::path& member, const ProgressRef& progress) {
  auto set = collect_parts(member);
  if (!set) return unexpected(ArchiveError::other("Pick the .001 file of a split set"));
  auto reader = PartsReader::open(*set);
  if (!reader) return unexpected(error_from_io(std::move(reader).error()));
  progress->set_total((*reader)->total());

  std::filesystem::path output = free_join_output(part_set_base(set->front()));
  set_current_item(*progress, output.filename().string());
  auto file = FileWriter::create(output);
  if (!file) return unexpected(error_from_io(std::move(file).error()));

  IoResult<void> copied;
  {
    BufferedWriter out(std::move(*file), kWriteBuffer);
    copied = copy_parts(**reader, out, *progress);
  }  // the output is closed here, before a failed one is deleted
  if (!copied) {
    std::error_code ec;
    std::filesystem::remove(output, ec);
    return unexpected(error_from_io(std::move(copied).error()));
  }
  return output.string();
}

}  // namespace hz
