// Writing one tar entry to disk without ever leaving the destination: no
// write passes through a symbolic link below the destination, and no link
// is made that points out of it.
//
// Why the symbolic-link rule is enough: every link made here has a text of
// the form "../../a/b" whose leading ".." climb no higher than the
// destination, counted from the link's own folder, and that folder never
// holds a link among its parents. Resolving such a link climbs through real
// folders only and then descends by plain names, each of which is a real
// folder or another link of the same kind, so every link made here resolves
// inside the destination, whatever order the entries come in.
#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <variant>
#include <vector>

#include "tar/tar_reader.h"

namespace hz {
namespace {

namespace fs = std::filesystem;

struct Refusal {
  std::string reason;
};

// The parts of a relative slash-separated name with "" and "." dropped, in
// order; none when the name is empty or absolute.
std::optional<std::vector<std::string>> name_parts(const std::string& name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = std::min(name.find('/', start), name.size());
    std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// The plain components of a name, or none when it is absolute, holds ".."
// or names nothing.
std::optional<std::vector<std::string>> plain_components(const std::string& name) {
  auto parts = name_parts(name);
  if (!parts || parts->empty() || std::find(parts->begin(), parts->end(), "..") != parts->end()) return std::nullopt;
  return parts;
}

// Whether a symbolic link with this text, placed in a folder `depth` levels
// below the destination, stays inside it: not absolute, and ".." only at the
// start, no more of them than `depth`.
bool symlink_text_stays_inside(const std::string& text, std::size_t depth) {
  auto parts = name_parts(text);
  if (!parts) return false;
  auto first_name = std::find_if(parts->begin(), parts->end(), [](const std::string& p) { return p != ".."; });
  if (std::find(first_name, parts->end(), "..") != parts->end()) return false;
  return static_cast<std::size_t>(first_name - parts->begin()) <= depth;
}

IoError os_failure() { return IoError::from_errno(errno); }

// What a special file is called in the refusal, or null for other kinds.
const char* special_kind(TarEntryKind kind) {
  switch (kind) {
    case TarEntryKind::CharDevice:
      return "character device";
    case TarEntryKind::BlockDevice:
      return "block device";
    case TarEntryKind::Fifo:
      return "FIFO";
    case TarEntryKind::Socket:
      return "socket";
    case TarEntryKind::Other:
      return "unknown file type";
    default:
      return nullptr;
  }
}

// Creates the folders of `parts` below root (all but the last part), refusing
// any that is a symbolic link. Answers the path of the last part's folder.
Expected<fs::path, std::variant<IoError, Refusal>> make_parents(const fs::path& root,
                                                                const std::vector<std::string>& parts) {
  fs::path cur = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    cur /= parts[i];
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno != ENOENT) return unexpected(os_failure());
      if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return unexpected(os_failure());
      if (::lstat(cur.c_str(), &st) != 0) return unexpected(os_failure());
    }
    if (S_ISLNK(st.st_mode)) return unexpected(Refusal{"`" + cur.string() + "` is a symbolic link"});
    if (!S_ISDIR(st.st_mode)) return unexpected(IoError::from_errno(ENOTDIR));
  }
  return cur;
}

// Removes what stands at `name` (in folder `dir`, or a path with AT_FDCWD)
// unless it is a folder, so that the new entry is made in its place instead
// of written through it.
IoResult<void> clear_place(int dir, const char* name) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (S_ISDIR(st.st_mode)) return unexpected(IoError::from_errno(EISDIR));
  if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return unexpected(os_failure());
  return {};
}

IoResult<void> clear_place(const fs::path& path) { return clear_place(AT_FDCWD, path.c_str()); }

// A new file `name` in folder `dir`, never opened through a link; what stood
// there before is removed first.
IoResult<int> create_file_at(int dir, const char* name, mode_t mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name, kFlags, mode);
  if (fd < 0 && errno == EEXIST) {
    HZ_TRY(clear_place(dir, name));
    fd = ::openat(dir, name, kFlags, mode);
  }
  if (fd < 0) return unexpected(os_failure());
  return fd;
}

void set_times(const fs::path& path, int fd, const TarEntry& e, bool is_link) {
  if (!e.mtime) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(*e.mtime);
  times[1].tv_nsec = 0;
  if (fd >= 0) {
    ::futimens(fd, times);
  } else {
    ::utimensat(AT_FDCWD, path.c_str(), times, is_link ? AT_SYMLINK_NOFOLLOW : 0);
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

IoResult<void> write_fd(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_failure());
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

}  // namespace

TarReader::ParentDir::~ParentDir() {
  if (fd >= 0) ::close(fd);
}

void TarReader::ParentDir::keep(std::string new_path, int new_fd) {
  if (fd >= 0) ::close(fd);
  path = std::move(new_path);
  fd = new_fd;
}

IoResult<void> TarReader::copy_data_to(int fd, const Progress& progress) {
  // Straight from libarchive's view of the input into the file. The holes of
  // a sparse entry are passed over (they read as zeros) and a hole at its end
  // is made by setting the file's length.
  std::uint64_t pos = 0;
  for (;;) {
    if (progress.cancelled()) return unexpected(IoError::cancelled());
    const void* block = nullptr;
    std::size_t len = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(ar_, &block, &len, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      failed_ = failure(r);
      return unexpected(*failed_);
    }
    if (offset < 0 || static_cast<std::uint64_t>(offset) < pos) {
      failed_ = IoError::make(IoErrorKind::InvalidData, "damaged tar archive: sparse blocks out of order");
      return unexpected(*failed_);
    }
    if (static_cast<std::uint64_t>(offset) > pos) {
      if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return unexpected(os_failure());
      pos = static_cast<std::uint64_t>(offset);
    }
    HZ_TRY(write_fd(fd, static_cast<const std::uint8_t*>(block), len));
    pos += len;
  }
  std::uint64_t end = std::max(pos, entry_.size.value_or(0));
  if (end > pos && ::ftruncate(fd, static_cast<off_t>(end)) != 0) return unexpected(os_failure());
  return {};
}

IoResult<void> TarReader::unpack(const fs::path& dest_root, const fs::path& target, const Progress& progress) {
  const TarEntry& e = entry_;
  auto wrap = [&](std::string reason) {
    return IoError::make(IoErrorKind::Other,
                         "failed to unpack `" + e.path + "` into `" + target.string() + "`: " + reason);
  };
  auto fail = [&](IoError err) -> Unexpected<IoError> {
    if (err.is_cancel()) return unexpected(std::move(err));
    IoError w = wrap(err.text());
    w.kind = err.kind;
    return unexpected(std::move(w));
  };
  auto refuse = [&](std::string reason) { return unexpected(wrap(std::move(reason))); };
  if (const char* special = special_kind(e.kind))
    return refuse(std::string("special files are not extracted (") + special + ")");

  // Where the target sits below the root, as plain components.
  fs::path root = dest_root.lexically_normal();
  fs::path rel = target.lexically_normal().lexically_relative(root);
  auto parts = plain_components(rel.generic_string());
  if (!parts) return refuse("the target is outside the destination");

  // Entries come folder by folder: a file whose folder is the one checked
  // for the entry before is made in it through the descriptor kept open for
  // it, without looking at the path again. Nothing here turns a folder into
  // something else (a folder in the way of an entry is a failure), and a
  // file made through the descriptor lands in that very folder whatever
  // happens to the path.
  fs::path parent_path = root;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) parent_path /= (*parts)[i];
  const bool reuse = e.kind == TarEntryKind::File && parent_.fd >= 0 && parent_.path == parent_path.native();
  if (!reuse) {
    auto parent = make_parents(root, *parts);
    if (!parent) {
      if (auto* r = std::get_if<Refusal>(&parent.error())) return refuse(r->reason);
      return fail(std::get<IoError>(parent.error()));
    }
    if (e.kind == TarEntryKind::File) {
      // Below the root the folder was just checked not to be a link; the
      // descriptor holds it so (the root itself may be one).
      int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (parts->size() > 1 ? O_NOFOLLOW : 0);
      int dir = ::open(parent_path.c_str(), flags);
      if (dir < 0) return fail(os_failure());
      parent_.keep(parent_path.native(), dir);
    }
  }
  const fs::path place = parent_path / parts->back();
  const std::size_t depth = parts->size() - 1;

  switch (e.kind) {
    case TarEntryKind::Directory: {
      struct stat st;
      if (::lstat(place.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
      if (auto r = clear_place(place); !r) return fail(std::move(r).error());
      if (::mkdir(place.c_str(), (e.mode & 0777) | 0700) != 0) return fail(os_failure());
      return {};
    }
    case TarEntryKind::Symlink: {
      if (!symlink_text_stays_inside(e.link_target, depth)) {
        return refuse("the link `" + e.link_target + "` points outside the destination");
      }
      if (auto r = clear_place(place); !r) return fail(std::move(r).error());
      if (::symlink(e.link_target.c_str(), place.c_str()) != 0) return fail(os_failure());
      set_times(place, -1, e, true);
      return {};
    }
    case TarEntryKind::Hardlink: {
      auto src_parts = plain_components(e.link_target);
      if (!src_parts) return refuse("the link `" + e.link_target + "` points outside the destination");
      fs::path src = root;
      for (std::size_t i = 0; i < src_parts->size(); ++i) {
        src /= (*src_parts)[i];
        struct stat st;
        if (::lstat(src.c_str(), &st) != 0) return fail(os_failure());
        bool last = i + 1 == src_parts->size();
        if (S_ISLNK(st.st_mode) && !last) return refuse("`" + src.string() + "` is a symbolic link");
        if (!last) continue;
        if (S_ISLNK(st.st_mode)) {
          // A second name for a link moves its text to another folder.
          std::vector<char> text(PATH_MAX + 1);
          ssize_t n = ::readlink(src.c_str(), text.data(), PATH_MAX);
          if (n < 0) return fail(os_failure());
          if (!symlink_text_stays_inside(std::string(text.data(), static_cast<std::size_t>(n)), depth)) {
            return refuse("the link `" + e.link_target + "` points outside the destination");
          }
        }
        struct stat there;
        if (::lstat(place.c_str(), &there) == 0 && there.st_ino == st.st_ino && there.st_dev == st.st_dev) {
          return {};  // already the same file
        }
      }
      if (auto r = clear_place(place); !r) return fail(std::move(r).error());
      if (::linkat(AT_FDCWD, src.c_str(), AT_FDCWD, place.c_str(), 0) != 0) return fail(os_failure());
      return {};
    }
    case TarEntryKind::File:
      break;
    default:
      return refuse("unknown file type");  // special files were refused above
  }

  mode_t mode = static_cast<mode_t>(e.mode & 0777);
  auto fd = create_file_at(parent_.fd, parts->back().c_str(), mode);
  if (!fd) return fail(std::move(fd).error());
  Fd file(*fd);
  if (auto r = copy_data_to(file.get(), progress); !r) return fail(std::move(r).error());
  set_times(place, file.get(), e, false);
  return {};
}

}  // namespace hz
