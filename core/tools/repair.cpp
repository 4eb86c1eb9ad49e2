#include "tools/repair.h"

#include <cstring>
#include <set>

#include "io/buffered.h"
#include "io/file.h"
#include "tools/mapped_file.h"
#include "zip/local_reader.h"
#include "zip/zip_writer.h"

namespace hz {

namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kLocalSig[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr std::size_t kOutputBuffer = 8 * 1024;
// Entries up to this decoded size are checked into memory and written from
// there; larger ones are checked by a first decoding pass into nothing and
// then decoded again straight into the new archive, so that memory stays
// bounded whatever the entries hold.
constexpr std::uint64_t kInMemoryLimit = 16ull << 20;
constexpr std::size_t kCopyPiece = 64 * 1024;

// Position of the next local header signature at or after `from`.
std::optional<std::uint64_t> find_header(std::span<const std::uint8_t> data, std::uint64_t from) {
  if (from >= data.size() || data.size() - from < sizeof kLocalSig) return std::nullopt;
  const void* hit = ::memmem(data.data() + from, data.size() - from, kLocalSig, sizeof kLocalSig);
  if (!hit) return std::nullopt;
  return static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - data.data());
}

// The folder name as the rebuilt archive stores it: trailing "/" folded into
// one; a name ending in "\" stays as it is.
std::string folder_name(std::string name) {
  if (name.ends_with('\\')) return name;
  while (name.ends_with('/')) name.pop_back();
  return name + "/";
}

class Rebuild {
 public:
  Rebuild(std::span<const std::uint8_t> data, std::optional<std::string> password, const ProgressRef& progress,
          std::unique_ptr<FileWriter> file)
      : input_(data),
        data_(data),
        password_(std::move(password)),
        progress_(progress),
        out_(std::move(file), kOutputBuffer),
        // The output is a file, so large entries get their sizes written
        // into their local headers rather than a data descriptor.
        zip_(out_, static_cast<FileWriter&>(out_.inner())) {}

  // The walk over the local headers. A failure is the repair's error; the
  // new archive is then closed with what it holds.
  ArchiveResult<void> walk() {
    std::uint64_t offset = 0;
    while (auto pos = find_header(data_, offset)) {
      if (progress_->cancelled()) return unexpected(ArchiveError::cancelled());
      progress_->set_done(*pos);
      auto advance = HZ_TRY(entry_at(*pos));
      offset = *pos + advance;
    }
    return {};
  }

  // Writes the central directory and flushes the buffer.
  ArchiveResult<void> finish() {
    HZ_TRY_MAP(zip_.finish(), error_from_zip);
    HZ_TRY_MAP(out_.flush(), error_from_io);
    return {};
  }

  // After a failure: keeps what was written as a readable archive.
  void close_quietly() {
    if (zip_.finish()) (void)out_.flush();
  }

  std::uint64_t recovered() const { return recovered_; }
  std::vector<std::string>& lost() { return lost_; }

 private:
  std::optional<std::string_view> password() const {
    if (password_) return std::string_view(*password_);
    return std::nullopt;
  }

  // One local header: answers how far the walk moves on.
  ArchiveResult<std::uint64_t> entry_at(std::uint64_t pos) {
    auto local = zip::read_local_entry(input_, pos, password());
    if (!local) {
      lost_.push_back(local.error().text());
      return std::uint64_t{4};
    }
    const std::string name = local->entry.name;
    const bool is_dir = name.ends_with('/') || name.ends_with('\\');
    const std::uint64_t consumed = local->entry.consumed;

    std::vector<std::uint8_t> bytes;
    bool in_memory = is_dir || local->data->declared_size() <= kInMemoryLimit;
    // In memory the declared size bounds the data: the reader fails as soon
    // as they run past it.
    auto checked = in_memory ? read_to_end(*local->data, bytes) : drain(*local->data);
    if (!checked) {
      lost_.push_back(name + ": " + checked.error().text());
      return std::uint64_t{4};
    }
    // Names are compared as they are stored, so that "dir//" after "dir/" is
    // a later copy too and never reaches the writer's duplicate refusal.
    const std::string stored = is_dir ? folder_name(name) : name;
    if (!seen_.insert(stored).second) return consumed;  // a later copy of a name already written

    set_current_item(*progress_, name);
    if (is_dir) {
      HZ_TRY_MAP(zip_.add_directory(stored), error_from_zip);
    } else {
      zip::FileOptions options;  // deflate at the writer's default level, dated now
      options.large_file = *checked >= zip::kLargeFileThreshold;
      options.password = password_;
      HZ_TRY_MAP(zip_.start_file(name, options), error_from_zip);
      if (in_memory) {
        HZ_TRY_MAP(zip_.write(bytes), error_from_zip);
      } else {
        HZ_TRY(write_again(pos));
      }
    }
    ++recovered_;
    return consumed;
  }

  // Decodes and checks the entry without keeping its data.
  static IoResult<std::uint64_t> drain(Reader& data) {
    NullWriter sink;
    return copy_stream(data, sink, kCopyPiece);
  }

  // The second pass of a large entry: decoded again from the same mapped
  // bytes, straight into the new archive.
  ArchiveResult<void> write_again(std::uint64_t pos) {
    auto local = HZ_TRY_MAP(zip::read_local_entry(input_, pos, password()), error_from_zip);
    std::vector<std::uint8_t> piece(kCopyPiece);
    for (;;) {
      std::size_t n = HZ_TRY_MAP(local.data->read(piece), error_from_io);
      if (n == 0) return {};
      HZ_TRY_MAP(zip_.write(std::span<const std::uint8_t>(piece.data(), n)), error_from_zip);
    }
  }

  MemoryReader input_;
  std::span<const std::uint8_t> data_;
  std::optional<std::string> password_;
  const ProgressRef& progress_;
  BufferedWriter out_;
  zip::ZipWriter zip_;
  std::set<std::string> seen_;
  std::uint64_t recovered_ = 0;
  std::vector<std::string> lost_;
};

}  // namespace

fs::path repaired_path(const fs::path& damaged) {
  std::string stem = damaged.has_filename() ? damaged.stem().string() : std::string();
  return damaged.parent_path() / (stem + " (repaired).zip");
}

ArchiveResult<RepairReport> repair_zip(const fs::path& path, const std::optional<std::string>& password,
                                       const ProgressRef& progress) {
  auto mapped = HZ_TRY_MAP(MappedFile::open(path), error_from_io);
  auto data = mapped->bytes();
  progress->set_total(data.size());

  fs::path output = repaired_path(path);
  auto file = HZ_TRY_MAP(FileWriter::create(output), error_from_io);
  std::optional<std::string> pw;
  if (password && !password->empty()) pw = password;

  RepairReport report{output.string(), 0, {}};
  {
    Rebuild rebuild(data, std::move(pw), progress, std::move(file));
    if (auto walked = rebuild.walk(); !walked) {
      rebuild.close_quietly();
      return unexpected(std::move(walked).error());
    }
    HZ_TRY(rebuild.finish());
    report.recovered = rebuild.recovered();
    report.lost = std::move(rebuild.lost());
  }  // the new archive is closed here
  if (report.recovered == 0) {
    std::error_code ec;
    fs::remove(output, ec);
    return unexpected(ArchiveError::corrupt("No files could be recovered"));
  }
  return report;
}

}  // namespace hz
