#include "tools/split.h"

#include <algorithm>

#include "io/buffered.h"

namespace hz {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

// Removes every part written so far; a part that cannot be deleted is left.
void delete_parts(const std::vector<std::string>& parts) {
  for (const auto& p : parts) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
  }
}

// Copies at most `limit` bytes from the reader into the part file and
// flushes it. Answers the count copied.
IoResult<std::uint64_t> fill_part(Reader& reader, std::unique_ptr<FileWriter> file, std::uint64_t limit,
                                  std::vector<std::uint8_t>& chunk) {
  BufferedWriter out(std::move(file), kBufferSize);
  std::uint64_t copied = 0;
  while (copied < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - copied));
    std::size_t n = HZ_TRY(reader.read(std::span(chunk.data(), want)));
    if (n == 0) break;
    HZ_TRY(write_all(out, std::span<const std::uint8_t>(chunk.data(), n)));
    copied += n;
  }
  HZ_TRY(out.flush());
  return copied;
}

// Deletes the parts and converts the failure.
ArchiveError discard_parts(const std::vector<std::string>& parts, IoError error) {
  delete_parts(parts);
  return error_from_io(std::move(error));
}

}  // namespace

std::size_t part_width(std::uint64_t count) { return std::max<std::size_t>(3, std::to_string(count).size()); }

std::string part_name(const std::string& path, std::uint64_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return path + "." + digits;
}

ArchiveResult<std::vector<std::string>> split_file(const std::filesystem::path& path, std::uint64_t part_size,
                                                   const ProgressRef& progress) {
  if (part_size < kMinPartSize) return unexpected(ArchiveError::other("Part size is too small"));

  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return unexpected(error_from_io(io_error_from(ec)));
  progress->set_total(size);
  auto file = FileReader::open(path);
  if (!file) return unexpected(error_from_io(std::move(file).error()));
  CountingBufferedRead reader(std::move(*file), progress, kBufferSize);

  std::uint64_t count = std::max<std::uint64_t>(1, size / part_size + (size % part_size != 0));
  std::size_t width = part_width(count);
  std::string base = path.string();
  std::vector<std::uint8_t> chunk(kBufferSize);

  // Every part created so far, the one being written included: what a
  // failure deletes.
  std::vector<std::string> parts;
  for (std::uint64_t i = 1;; ++i) {
    std::string part = part_name(base, i, width);
    set_current_item(*progress, std::filesystem::path(part).filename().string());
    auto file = FileWriter::create(part);
    if (!file) return unexpected(discard_parts(parts, std::move(file).error()));
    parts.push_back(part);
    auto copied = fill_part(reader, std::move(*file), part_size, chunk);
    if (!copied) return unexpected(discard_parts(parts, std::move(copied).error()));
    if (*copied == 0 && i > 1) {
      // The previous part ended exactly at the end of the file.
      if (!std::filesystem::remove(part, ec) && ec) return unexpected(discard_parts(parts, io_error_from(ec)));
      parts.pop_back();
      break;
    }
    if (*copied < part_size) break;
  }
  return parts;
}

}  // namespace hz
