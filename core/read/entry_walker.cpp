// The one look at the format, and the copy loops the walkers share.
#include "read/entry_walker.h"

namespace hz {

ArchiveResult<std::unique_ptr<EntryWalker>> open_walker(WalkSource source) {
  switch (source.format) {
    case ArchiveFormat::Zip:
      return open_zip_walker(source);
    case ArchiveFormat::SevenZ:
      return open_7z_walker(source);
    case ArchiveFormat::Rar:
      return open_rar_walker(source);
    default:
      if (is_tar_family(source.format)) return open_tar_walker(source);
      return open_stream_walker(source);
  }
}

namespace {

template <std::size_t N>
IoResult<void> copy_loop(Reader& reader, Writer& out, const Progress& progress) {
  // Unfilled: the reader writes what is read, and many entries are empty.
  auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(N);
  for (;;) {
    HZ_TRY(check_cancel(progress));
    auto n = reader.read(std::span<std::uint8_t>(buf.get(), N));
    if (!n) {
      if (n.error().kind == IoErrorKind::Interrupted) continue;
      return unexpected(std::move(n).error());
    }
    if (*n == 0) return {};
    HZ_TRY(write_all(out, std::span<const std::uint8_t>(buf.get(), *n)));
  }
}

}  // namespace

IoResult<void> copy_checked(Reader& reader, Writer& out, const Progress& progress) {
  return copy_loop<64 * 1024>(reader, out, progress);
}

IoResult<void> discard_all(Reader& reader, const Progress& progress) {
  NullWriter none;
  return copy_loop<8192>(reader, none, progress);
}

}  // namespace hz
