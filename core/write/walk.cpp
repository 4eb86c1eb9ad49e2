/*
 * Turns the sources of a new archive into one flat entry list. walk_sources stats each source,
 * following links, and a folder source is entered through walk_folder's depth-first recursion over
 * list_folder. list_folder keeps only folders and regular files and never follows links. Child
 * names are the parent's name, "/" and the archive_name of the raw listing bytes. The first error
 * ends the walk.
 */
#include "write/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "write/path_text.h"

namespace hz {

namespace {

namespace fs = std::filesystem;

// Archive names use "/" whatever separator a name carried.
std::string archive_name(std::string_view bytes) {
  // Conversion comes first, then backslashes become slashes, so a raw name `a\b` is stored as
  // `a/b`.
  std::string name = lossy_utf8(bytes);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

ArchiveError walk_failure(const fs::path& path, int code) {
  return ArchiveError::io("IO error for operation on " + lossy_utf8(path.native()) + ": " +
                          IoError::from_errno(code).text());
}

enum class Kind { Folder, File, Skip };

struct Child {
  std::string name;  // raw bytes of the folder listing
  Kind kind;
};

Kind kind_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  if (S_ISREG(st.st_mode)) return Kind::File;
  return Kind::Skip;  // links, pipes, sockets, devices
}

// The folder's listing, in the order the system gives it.
ArchiveResult<std::vector<Child>> list_folder(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return unexpected(walk_failure(folder, errno));
  std::vector<Child> children;
  for (;;) {
    // errno is cleared before each readdir, so a null answer with errno still 0 is the end of the
    // listing and anything else is a failure, reported after the loop.
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (!d) break;
    std::string_view name(d->d_name);
    // Skipping these keeps walk_folder from recursing into the folder itself or its parent.
    if (name == "." || name == "..") continue;
    Kind kind;
    switch (d->d_type) {
      case DT_DIR:
        kind = Kind::Folder;
        break;
      case DT_REG:
        kind = Kind::File;
        break;
      // Some file systems give no type in the listing; fstatat on the open folder, without
      // following links, then classifies the child, so a link is still skipped.
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          int code = errno;
          ::closedir(dir);
          return unexpected(walk_failure(folder / name, code));
        }
        kind = kind_of(st);
        break;
      }
      default:
        kind = Kind::Skip;
        break;
    }
    if (kind != Kind::Skip) children.push_back(Child{std::string(name), kind});
  }
  int code = errno;
  ::closedir(dir);
  if (code != 0) return unexpected(walk_failure(folder, code));
  return children;
}

// Appends the folder's contents, depth first. `name` is the folder's own
// archive name.
ArchiveResult<void> walk_folder(const fs::path& folder, const std::string& name, SourceList& out) {
  auto children = HZ_TRY(list_folder(folder));
  for (auto& child : children) {
    fs::path path = folder / child.name;
    // A parent name already ending in "/" gets no second one, so "x/" and child "y" give "x/y",
    // not "x//y".
    std::string child_name = (name.ends_with('/') ? name : name + "/") + archive_name(child.name);
    if (child.kind == Kind::Folder) {
      // The folder is pushed before recursing, so every folder precedes its contents; folders
      // carry size 0.
      out.push_back(SourceEntry{path, child_name, 0, true});
      HZ_TRY(walk_folder(path, child_name, out));
    } else {
      struct stat st;
      // A file whose lstat fails is still listed, with size 0.
      std::uint64_t size = ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      out.push_back(SourceEntry{std::move(path), std::move(child_name), size, false});
    }
  }
  return {};
}

}  // namespace

ArchiveResult<SourceList> walk_sources(const std::vector<fs::path>& sources) {
  SourceList out;
  for (const auto& given : sources) {
    fs::path source = without_trailing_separators(given);
    struct stat st;
    // stat follows links, so a link to a folder is walked as a folder.
    bool folder = ::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!folder) {
      // The second stat tells a failing path apart from a non-folder; anything that stats but is
      // not a folder, a special file named directly included, becomes a file entry with its size.
      if (::stat(source.c_str(), &st) != 0) return unexpected(error_from_io(IoError::from_errno(errno)));
      out.push_back(
          SourceEntry{source, archive_name(source.filename().native()), static_cast<std::uint64_t>(st.st_size), false});
      continue;
    }
    // Named relative to the parent: the folder's own name, or the whole path
    // when there is no parent to take away (a root).
    std::string name =
        archive_name(source.has_parent_path() && source.has_filename() ? source.filename().native() : source.native());
    out.push_back(SourceEntry{source, name, 0, true});
    HZ_TRY(walk_folder(source, name, out));
  }
  return out;
}

}  // namespace hz
