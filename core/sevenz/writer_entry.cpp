/*
 * Builds a writer entry from a path's statx metadata, turning Unix times into FILETIME values and
 * the mode into Windows attributes with the Unix mode above them.
 */
#include "sevenz/writer_entry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "sevenz/format_ids.h"

namespace hz::sevenz {

namespace {

constexpr std::uint32_t kAttrArchive = 0x20;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDelta = 11644473600;

std::optional<std::uint64_t> filetime_of(const struct statx_timestamp& t) {
  // Times before 1601 would be negative as FILETIME, so they are left unset.
  if (t.tv_sec < -kEpochDelta) return std::nullopt;
  return filetime_from_unix(t.tv_sec, t.tv_nsec);
}

}  // namespace

std::uint64_t filetime_from_unix(std::int64_t seconds, std::uint32_t nanoseconds) {
  // Unix time 0 gives 11644473600 * 10^7 = 116444736000000000, and nanoseconds are truncated to
  // 100 ns units.
  return static_cast<std::uint64_t>(seconds + kEpochDelta) * 10'000'000u + nanoseconds / 100;
}

WriterEntry entry_from_path(const std::filesystem::path& path, std::string name, bool is_dir_fallback) {
  WriterEntry e;
  e.name = std::move(name);
  e.is_dir = is_dir_fallback;
  struct statx st {};
  // Without AT_SYMLINK_NOFOLLOW, links are followed. BTIME is requested explicitly and used only
  // when the mask reports it.
  if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return e;
  e.is_dir = S_ISDIR(st.stx_mode);
  if (st.stx_mask & STATX_MTIME) e.mtime = filetime_of(st.stx_mtime);
  if (st.stx_mask & STATX_BTIME) e.ctime = filetime_of(st.stx_btime);
  if (st.stx_mask & STATX_ATIME) e.atime = filetime_of(st.stx_atime);
  if (st.stx_mask & STATX_MODE) {
    std::uint32_t attr = e.is_dir ? kAttrDirectory : kAttrArchive;
    if ((st.stx_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
    // Mode 0100644 puts 0x81A4 in the high half, and a mode without the owner write bit also gets
    // the read-only bit.
    e.attributes = attr | kAttrUnixExtension | (static_cast<std::uint32_t>(st.stx_mode & 0xFFFF) << 16);
  }
  return e;
}

}  // namespace hz::sevenz
