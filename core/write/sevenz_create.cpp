/*
 * Plans and writes a 7z archive. plan_7z derives the preset, worker count, chunk size and solid
 * block size from the options, the input size, the processor count and an environment variable.
 * plan_7z_blocks then groups the file entries into solid blocks. write_7z_archive writes the
 * folders, then each block through lazily opened source readers, and then finishes the writer. The
 * writer's start header is patched in at the archive's first byte through a seek.
 */
#include "write/sevenz_create.h"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "codec/lzma2_mt.h"
#include "io/file.h"
#include "sevenz/writer_entry.h"

namespace hz {

namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kMinChunk = 32 * kMiB;
constexpr std::uint64_t kMaxChunk = 64 * kMiB;
// Input of at most 32 MiB is compressed single-threaded, whatever the thread count.
constexpr std::uint64_t kMultiThreadAbove = 32 * kMiB;
constexpr std::uint64_t kMinBlock = 256 * kMiB;
constexpr std::uint64_t kMaxBlock = 2048 * kMiB;
constexpr std::size_t kSourceBuffer = 1 << 20;

// Presets and worker caps by level 1..9.
constexpr std::uint32_t kPreset[10] = {0, 1, 3, 5, 6, 7, 7, 8, 9, 9};
// Index 0 is unused. For example, level 7 maps to preset 8 with at most 8 workers.
constexpr std::uint32_t kCap[10] = {0, 16, 16, 16, 16, 16, 16, 8, 8, 8};

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  // The result saturates instead of wrapping, so an oversized chunk variable, or chunk times
  // workers, cannot wrap to a small size.
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// A source file opened at its first read, so that only the file being read
// is open; every read checks the cancel flag and counts its bytes.
class SourceReader final : public Reader {
 public:
  SourceReader(std::filesystem::path path, ProgressRef progress)
      : path_(std::move(path)), progress_(std::move(progress)) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (!file_) {
      // The cancel check comes before the open, so a cancelled run opens no further files.
      HZ_TRY(check_cancel(*progress_));
      auto opened = HZ_TRY(FileReader::open(path_));
      file_ = std::make_unique<CountingBufferedRead>(std::move(opened), progress_, kSourceBuffer);
    }
    return file_->read(buf);
  }

 private:
  std::filesystem::path path_;
  ProgressRef progress_;
  std::unique_ptr<CountingBufferedRead> file_;
};

// Puts the start header at the archive's first byte of the working file
// under `out`, then returns to its end.
sevenz::SevenZWriter::StartHeaderSink start_header_sink(BufferedWriter& out) {
  // The position is captured when the sink is made, which happens before open runs and before any
  // archive bytes are written.
  const std::uint64_t start = out.position();
  return [&out, start](std::span<const std::uint8_t> header) -> IoResult<void> {
    // Seeking needs the FileWriter beneath the buffer; any other inner writer fails as
    // unsupported.
    auto* file = dynamic_cast<FileWriter*>(&out.inner());
    if (file == nullptr) return unexpected(IoError::make(IoErrorKind::Unsupported, "the archive file cannot seek"));
    // The flush puts every byte written so far into the file before the file position moves.
    HZ_TRY(out.flush());
    HZ_TRY(file->seek(SeekFrom::Start, static_cast<std::int64_t>(start)));
    HZ_TRY(write_all(*file, header));
    // Returning to the end means later writes through `out` append after the archive data.
    HZ_TRY(file->seek(SeekFrom::End, 0));
    return {};
  };
}

// The budget tests put in place of the default; UINT64_MAX: none.
std::atomic<std::uint64_t> budget_override{UINT64_MAX};

std::optional<unsigned> processor_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? std::optional<unsigned>(n) : std::nullopt;
}

}  // namespace

std::uint64_t default_7z_memory_budget() { return lzma_physmem() / 4; }

void override_7z_memory_budget(std::optional<std::uint64_t> bytes) { budget_override = bytes.value_or(UINT64_MAX); }

std::optional<std::uint64_t> parse_chunk_mb(std::string_view text) {
  // For example, "+12" reads as 12, while "", "+", "-1", "1.5" and values past 2^64-1 all give
  // none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, std::uint64_t(ch - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

SevenZPlan plan_7z(const CompressOptions& options, std::uint64_t input_total, std::optional<unsigned> processors,
                   std::optional<std::string_view> chunk_env) {
  SevenZPlan p;
  p.level = options.effective_level();
  p.preset = kPreset[p.level];
  p.cap = kCap[p.level];
  // A thread count of 0 means the processor count, or 4 when that is unknown.
  p.threads = options.threads != 0 ? options.threads : processors.value_or(4);
  // For example, level 8 with 12 threads has cap 8, which gives 8 workers; the max keeps at least
  // one worker.
  p.workers = std::max<std::uint32_t>(1, std::min(p.threads, p.cap));
  p.input_total = input_total;

  std::optional<std::uint64_t> chunk_mb = chunk_env ? parse_chunk_mb(*chunk_env) : std::nullopt;
  if (chunk_mb) {
    // A set variable replaces the computed chunk without clamping: "100" gives 100 MiB.
    p.chunk = saturating_mul(*chunk_mb, kMiB);
  } else {
    // Otherwise the input splits across the workers within 32..64 MiB. For example, 1 GiB over 8
    // workers is 128 MiB, which clamps to 64 MiB.
    p.chunk = std::clamp(input_total / p.workers, kMinChunk, kMaxChunk);
  }
  p.multi_threaded = p.threads >= 2 && input_total > kMultiThreadAbove;
  // The coder's piece size is at least the preset's dictionary size; a single-threaded plan keeps
  // 0.
  if (p.multi_threaded) p.coder_chunk = std::max<std::uint64_t>(p.chunk, codec::lzma_preset_dict_size(p.preset));

  if (options.solid_block_mb) {
    p.block_size = std::max<std::uint64_t>(*options.solid_block_mb, 1) * kMiB;
  } else {
    // For example, 64 MiB times 8 workers gives 512 MiB, which lies within 256 MiB..2 GiB.
    p.block_size = std::clamp(saturating_mul(p.chunk, p.workers), kMinBlock, kMaxBlock);
  }
  p.encrypt = options.effective_password().has_value();
  p.encrypt_names = p.encrypt && options.encrypt_names;
  return p;
}

sevenz::WriterCoders SevenZPlan::coders(const CompressOptions& options) const {
  sevenz::WriterCoders c;
  c.lzma2.preset = preset;
  c.lzma2.workers = multi_threaded ? workers : 1;
  c.lzma2.chunk = coder_chunk;
  c.lzma2.memory_budget = memory_budget;
  c.password = options.effective_password();
  c.encrypt_header = encrypt_names;
  return c;
}

std::vector<std::vector<std::size_t>> plan_7z_blocks(const SourceList& entries, std::uint64_t block_size) {
  std::vector<std::vector<std::size_t>> blocks;
  std::vector<std::size_t> batch;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].is_dir) continue;
    const std::uint64_t size = entries[i].size;
    // A new block starts when adding this file would overflow the running sum or exceed the limit.
    // The non-empty check keeps a larger file alone instead of leaving an empty block. For
    // example, with a 256 MiB limit, files of 200, 100 and 300 MiB give three blocks.
    if (!batch.empty() && (running + size < running || running + size > block_size)) {
      blocks.push_back(std::move(batch));
      batch.clear();
      running = 0;
    }
    batch.push_back(i);
    running += size;
  }
  if (!batch.empty()) blocks.push_back(std::move(batch));
  return blocks;
}

ArchiveResult<void> push_7z_entry(sevenz::SevenZWriter& writer, const ProgressRef& progress, SourceList& batch) {
  if (batch.empty()) return {};
  std::vector<sevenz::BlockItem> items;
  items.reserve(batch.size());
  for (const auto& source : batch) {
    items.push_back({sevenz::entry_from_path(source.path, source.name, false),
                     std::make_unique<SourceReader>(source.path, progress)});
  }
  set_current_item(*progress, batch.front().name);
  auto written = writer.push_block(items);
  // The batch is cleared whether or not the block was written.
  batch.clear();
  if (!written) return unexpected(error_from_7z(std::move(written).error()));
  return {};
}

ArchiveResult<void> write_7z_archive(const SourceList& entries, const CompressOptions& options,
                                     const ProgressRef& progress, BufferedWriter& out) {
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  const char* chunk_env = std::getenv("DORVO_CHUNK_MB");
  SevenZPlan plan =
      plan_7z(options, total, processor_count(), chunk_env ? std::optional<std::string_view>(chunk_env) : std::nullopt);
  const std::uint64_t forced_budget = budget_override.load();
  // A test override, 0 included, takes precedence over the physical-memory default.
  plan.memory_budget = forced_budget != UINT64_MAX ? forced_budget : default_7z_memory_budget();
  sevenz::WriterCoders coders = plan.coders(options);
  // The coder polls the same flag the readers check, so a cancel stops compression that is still
  // under way.
  coders.lzma2.cancel = &progress->cancel;

  auto writer = HZ_TRY_MAP(sevenz::SevenZWriter::open(out, start_header_sink(out)), error_from_7z);
  HZ_TRY_MAP(writer->set_coders(coders), error_from_7z);

  for (const auto& e : entries) {
    if (e.is_dir) writer->push_entry(sevenz::entry_from_path(e.path, e.name, true));
  }
  for (const auto& block : plan_7z_blocks(entries, plan.block_size)) {
    SourceList batch;
    batch.reserve(block.size());
    for (std::size_t i : block) batch.push_back(entries[i]);
    HZ_TRY(push_7z_entry(*writer, progress, batch));
  }
  HZ_TRY_MAP(check_cancel(*progress), error_from_io);
  HZ_TRY_MAP(writer->finish(), error_from_io);
  return {};
}

}  // namespace hz
