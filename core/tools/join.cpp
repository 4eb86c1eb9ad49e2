#include "tools/join.h"

#include <unistd.h>

#include <cerrno>

#include "concat.h"
#include "io/buffered.h"

namespace hz {

namespace {

// The fallback copy reads 1 MiB pieces (8 KiB pieces ran at under half of a
// plain cat) and writes through a buffer of the same size.
constexpr std::size_t kPieceSize = 1 << 20;
constexpr std::size_t kWriteBuffer = 1 << 20;
// Each kernel copy moves at most this much, so that cancel and progress are
// seen between pieces as in the fallback.
constexpr std::size_t kKernelPiece = 8 << 20;

// Anything at all under the path, a dangling link included.
bool taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// Errors that say the kernel cannot copy between these two files at all
// (another file system on an old kernel, a file system without support):
// the copy goes on through user space.
bool kernel_copy_unsupported(int code) {
  return code == EXDEV || code == ENOSYS || code == EOPNOTSUPP || code == EINVAL || code == EBADF;
}

enum class KernelCopy { Done, Unsupported };

// Copies every part with copy_file_range, checking the cancel flag before
// each piece and counting each piece's bytes after it. Stops early, like a
// read that gives 0, when a part turns out shorter than it measured. Gives
// Unsupported when the kernel refuses before the first byte moved.
IoResult<KernelCopy> kernel_copy(const PartsReader& parts, int out, Progress& progress) {
  bool moved = false;
  for (const auto& part : parts.part_files()) {
    loff_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < part.length) {
      HZ_TRY(check_cancel(progress));
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kKernelPiece, part.length - offset));
      ssize_t n = ::copy_file_range(part.fd, &offset, out, nullptr, want, 0);
      if (n < 0) {
        int code = errno;
        if (code == EINTR) continue;
        if (!moved && kernel_copy_unsupported(code)) return KernelCopy::Unsupported;
        return unexpected(IoError::from_errno(code));
      }
      if (n == 0) return KernelCopy::Done;
      moved = true;
      progress.add_done(static_cast<std::uint64_t>(n));
    }
  }
  return KernelCopy::Done;
}

IoResult<void> buffered_copy(Reader& parts, std::unique_ptr<Writer> file, Progress& progress) {
  BufferedWriter out(std::move(file), kWriteBuffer);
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

IoResult<void> copy_parts(PartsReader& parts, std::unique_ptr<FileWriter> file, Progress& progress) {
  if (HZ_TRY(kernel_copy(parts, file->fd(), progress)) == KernelCopy::Done) return {};
  return buffered_copy(parts, std::move(file), progress);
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

  // The output is closed inside the copy, before a failed one is deleted.
  IoResult<void> copied = copy_parts(**reader, std::move(*file), *progress);
  if (!copied) {
    std::error_code ec;
    std::filesystem::remove(output, ec);
    return unexpected(error_from_io(std::move(copied).error()));
  }
  return output.string();
}

}  // namespace hz
