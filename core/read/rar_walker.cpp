// The RAR walker: the RAR layer, which opens the archive (and its volumes)
// by path itself and writes extracted files itself.
#include "rar/rar_archive.h"
#include "read/entry_walker.h"

namespace hz {

namespace {

using rar::RarArchive;
using rar::RarOpenMode;

template <class T>
ArchiveResult<T> converted(rar::RarResult<T> r) {
  if (!r) return unexpected(rar::rar_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

ArchiveResult<RarArchive> open_rar(const std::filesystem::path& archive, RarOpenMode mode,
                                   const std::optional<std::string>& password) {
  return converted(RarArchive::open(archive, mode, password));
}

class RarWalker final : public EntryWalker {
 public:
  RarWalker(WalkSource& source, RarArchive arc)
      : arc_(std::move(arc)), mode_(source.mode), progress_(std::move(source.progress)) {}

  ArchiveResult<const WalkEntry*> next() override {
    auto h = HZ_TRY(converted(arc_.read_header()));
    if (!h) return nullptr;
    entry_ = WalkEntry{h->name, h->name, h->unpacked_size, 0, h->is_dir(), h->encrypted()};
    return &entry_;
  }

  ArchiveResult<void> read(Writer& out) override {
    // A test decodes and checks in the layer's own way: a hard link or file
    // copy, whose source the handle did not write, counts as good.
    if (mode_ == WalkMode::Test) return converted(arc_.test(progress_.get()));
    return converted(arc_.read_to(out, progress_.get()));
  }

  ArchiveResult<void> skip() override { return converted(arc_.skip()); }

  ArchiveResult<void> write_file(const std::filesystem::path& target) override {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return unexpected(error_from_io(io_error_from(ec)));
    HZ_TRY(converted(arc_.extract_to(target, progress_.get())));
    progress_->add_done(entry_.size.value_or(0));
    return {};
  }

  bool solid() const override { return (arc_.flags() & rar::kRarArchiveSolid) != 0; }

 private:
  RarArchive arc_;
  WalkMode mode_;
  ProgressRef progress_;
  WalkEntry entry_;
};

}  // namespace

ArchiveResult<std::unique_ptr<EntryWalker>> open_rar_walker(WalkSource& source) {
  source.input.reset();  // the layer opens the archive by its path
  if (source.mode == WalkMode::Extract) {
    // The layer's decoding is counted in decoded bytes, not in archive bytes.
    auto listed = HZ_TRY(open_rar(source.path, RarOpenMode::List, source.password));
    std::uint64_t total = 0;
    for (;;) {
      auto h = HZ_TRY(converted(listed.read_header()));
      if (!h) break;
      total += h->unpacked_size;
    }
    source.progress->done.store(0);
    source.progress->set_total(total);
  }
  RarOpenMode mode = source.mode == WalkMode::List ? RarOpenMode::List : RarOpenMode::Process;
  auto arc = HZ_TRY(open_rar(source.path, mode, source.password));
  return std::make_unique<RarWalker>(source, std::move(arc));
}

}  // namespace hz
