/*
 * Finds a numbered part set from one member's name and opens either that set or a single file as a
 * seekable archive input. collect_parts probes names from part 1 upward at the width of the given
 * extension, and open_archive_input decides whether the set or the plain file is used. PartsReader
 * opens and measures every part up front, records where each part starts, and maps its one
 * position onto a single part for each read. part_set_base strips the last extension to name the
 * set.
 */
#include "concat.h"

#include <algorithm>

#include "utf8.h"

namespace hz {

namespace {

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string padded(std::uint64_t n, std::size_t width) {
  std::string digits = std::to_string(n);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

// The extension must be at least three ASCII digits, and its width sets the padding: "a.zip.0005"
// probes a.zip.0001, a.zip.0002 and so on, and the given number itself plays no part. Probing
// stops at the first missing part or status error, so a gap ends the set.
std::optional<PartSet> collect_parts(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  std::string name = path.filename().string();
  if (!is_valid_utf8(name)) return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (ext.size() < 3 || !all_digits(ext)) return std::nullopt;
  std::string stem = name.substr(0, dot);
  // A bare file name probes the current directory.
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

  PartSet parts;
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path part = folder / (stem + "." + padded(n, ext.size()));
    std::error_code ec;
    auto st = std::filesystem::status(part, ec);
    if (ec || !std::filesystem::exists(st)) break;
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

IoResult<ArchiveInput> open_archive_input(const std::filesystem::path& path) {
  auto parts = collect_parts(path);
  bool use_set = false;
  // Two or more parts always make a set. A lone part counts only when the path's own extension is
  // "001", the name is not "..", and the dot is not its first character.
  if (parts && parts->size() >= 2) {
    use_set = true;
  } else if (parts) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    use_set = name != ".." && dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "001";
  }
  if (use_set) {
    auto reader = HZ_TRY(PartsReader::open(*parts));
    std::uint64_t total = reader->total();
    return ArchiveInput{std::move(reader), total};
  }
  auto file = HZ_TRY(FileReader::open(path));
  std::uint64_t total = HZ_TRY(file->length());
  return ArchiveInput{std::move(file), total};
}

// Every part is opened and measured before the reader is returned, and the first failure drops the
// parts opened so far. For example, lengths 100 and 50 give starts 0 and 100 and a total of 150.
IoResult<std::unique_ptr<PartsReader>> PartsReader::open(const PartSet& parts) {
  std::unique_ptr<PartsReader> r(new PartsReader());
  for (const auto& p : parts) {
    auto file = HZ_TRY(FileReader::open(p));
    std::uint64_t len = HZ_TRY(file->length());
    r->starts_.push_back(r->total_);
    r->parts_.push_back(Part{std::move(file), len});
    r->total_ += len;
  }
  return r;
}

std::vector<PartsReader::PartFile> PartsReader::part_files() const {
  std::vector<PartFile> files;
  files.reserve(parts_.size());
  // The descriptors are borrowed from the owned FileReaders, so they stay valid only while this
  // reader lives.
  for (const auto& p : parts_) files.push_back({p.file->fd(), p.length});
  return files;
}

IoResult<std::size_t> PartsReader::read(std::span<std::uint8_t> buf) {
  if (buf.empty() || position_ >= total_) return std::size_t{0};
  // The last part whose start is not above the position.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), position_);
  // Position 100 with starts {0, 100} finds the end of the vector, giving index 1 and offset 0.
  // The early return above keeps the index from going below zero, since starts_[0] is 0.
  std::size_t index = static_cast<std::size_t>(it - starts_.begin()) - 1;
  Part& part = parts_[index];
  std::uint64_t offset = position_ - starts_[index];
  std::uint64_t remainder = part.length - offset;
  if (remainder == 0) return std::size_t{0};
  // A read stops at the part's end, and the next read continues in the following part.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remainder));
  auto n = part.file->read_at(offset, buf.first(want));
  if (!n) {
    // BrokenPipe from a part's read is answered as the end of the data (0 bytes) rather than as a
    // failure.
    if (n.error().kind == IoErrorKind::BrokenPipe) return std::size_t{0};
    return unexpected(std::move(n).error());
  }
  position_ += *n;
  return *n;
}

IoResult<std::uint64_t> PartsReader::seek(SeekFrom whence, std::int64_t offset) {
  // The position is resolved against the total, and reads at or past the total answer 0.
  position_ = HZ_TRY(resolve_seek(whence, offset, position_, total_));
  return position_;
}

// Works on the whole path text, so a path with no dot comes back unchanged, and a dot in a
// directory name counts when the file name has none.
std::string part_set_base(const std::filesystem::path& path) {
  std::string text = path.string();
  auto dot = text.rfind('.');
  return dot == std::string::npos ? text : text.substr(0, dot);
}

}  // namespace hz
