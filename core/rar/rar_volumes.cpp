/*
 * Derives RAR volume names under both numbering schemes and opens volumes as a VolumeSet is asked
 * for them. open_first starts a set from one path. get opens later volumes in order, each named
 * from the last path opened. set_keys hands the password's keys to the volumes already open and,
 * through keys_, to those opened later.
 */
#include "rar/rar_volumes.h"

#include <cctype>
#include <cerrno>

namespace hz::rar {

namespace fs = std::filesystem;

namespace {

// Where the volume number of a new-style name sits: the run of digits just
// before the last extension ("a.part07.rar" -> "07").
bool number_span(const std::string& name, std::size_t& begin, std::size_t& end) {
  auto dot = name.rfind('.');
  // A dot at 0 means the name is only an extension.
  if (dot == std::string::npos || dot == 0) return false;
  end = dot;
  begin = dot;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1]))) --begin;
  return begin < end;
}

fs::path with_name(const fs::path& path, const std::string& name) {
  fs::path p = path;
  p.replace_filename(name);
  return p;
}

}  // namespace

fs::path next_volume_name(const fs::path& path, bool new_numbering) {
  std::string name = path.filename().string();
  std::size_t begin = 0, end = 0;
  if (new_numbering && number_span(name, begin, end)) {
    std::size_t i = end;
    // Decimal increment with carry: part09 becomes part10, and part99 turns to part00 before a 1
    // is inserted, giving part100.
    while (i > begin) {
      --i;
      if (name[i] != '9') {
        ++name[i];
        return with_name(path, name);
      }
      name[i] = '0';
    }
    name.insert(begin, "1");
    return with_name(path, name);
  }
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return with_name(path, name + ".r00");
  std::string ext = name.substr(dot + 1);
  bool numbered = ext.size() == 3 && std::isdigit(static_cast<unsigned char>(ext[1])) &&
                  std::isdigit(static_cast<unsigned char>(ext[2]));
  if (!numbered) {
    // The first letter's case is kept: A.RAR gives A.R00.
    bool upper = !ext.empty() && std::isupper(static_cast<unsigned char>(ext[0]));
    return with_name(path, name.substr(0, dot + 1) + (upper ? "R00" : "r00"));
  }
  // E.g. r99: n reaches 100, wraps to 0 and r becomes s, giving s00.
  int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
  if (n == 100) {
    n = 0;
    ++ext[0];
  }
  ext[1] = static_cast<char>('0' + n / 10);
  ext[2] = static_cast<char>('0' + n % 10);
  return with_name(path, name.substr(0, dot + 1) + ext);
}

std::optional<fs::path> first_volume_name(const fs::path& path, bool new_numbering) {
  std::string name = path.filename().string();
  std::size_t begin = 0, end = 0;
  if (new_numbering) {
    if (!number_span(name, begin, end)) return std::nullopt;
    // Keeps the digit run's width and ends it in 1: a.part07.rar gives a.part01.rar.
    std::string digits(end - begin, '0');
    digits.back() = '1';
    return with_name(path, name.substr(0, begin) + digits + name.substr(end));
  }
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (ext.size() != 3 || !std::isdigit(static_cast<unsigned char>(ext[1])) ||
      !std::isdigit(static_cast<unsigned char>(ext[2])))
    return std::nullopt;
  // E.g. a.R05 gives a.RAR, and a.r05 gives a.rar.
  bool upper = std::isupper(static_cast<unsigned char>(ext[0]));
  return with_name(path, name.substr(0, dot + 1) + (upper ? "RAR" : "rar"));
}

static VolumeStatus open_volume(const fs::path& path, VolumeFile& out) {
  auto file = FileReader::open(path);
  // Only a missing file (ENOENT) counts as Missing. Any other open failure, or an unknown length,
  // is a read error.
  if (!file) return file.error().os_code.value_or(0) == ENOENT ? VolumeStatus::Missing : VolumeStatus::ReadError;
  auto len = (*file)->length();
  if (!len) return VolumeStatus::ReadError;
  out.file = std::move(*file);
  out.length = *len;
  switch (find_signature(out)) {
    case SignatureStatus::Found:
      return VolumeStatus::Ok;
    case SignatureStatus::NotRar:
      return VolumeStatus::NotRar;
    default:
      return VolumeStatus::ReadError;
  }
}

VolumeStatus VolumeSet::open_first(const fs::path& path, VolumeSet& out) {
  // Reset first, so a failed open leaves an empty set.
  out = VolumeSet{};
  VolumeFile v;
  VolumeStatus s = open_volume(path, v);
  if (s != VolumeStatus::Ok) return s;
  out.paths_.push_back(path);
  out.files_.push_back(std::move(v));
  return VolumeStatus::Ok;
}

void VolumeSet::set_keys(RarKeys* keys) {
  keys_ = keys;
  for (VolumeFile& f : files_) f.keys = keys;
}

VolumeStatus VolumeSet::get(std::size_t i, VolumeFile*& out) {
  // Volumes open in order, each named from the previous one, so asking for volume 3 first opens 1
  // and 2.
  while (files_.size() <= i) {
    if (!multi_) return VolumeStatus::Missing;
    fs::path next = next_volume_name(paths_.back(), new_numbering_);
    VolumeFile v;
    VolumeStatus s = open_volume(next, v);
    // A next file that is not RAR ends the set like a missing one.
    if (s != VolumeStatus::Ok) return s == VolumeStatus::NotRar ? VolumeStatus::Missing : s;
    v.keys = keys_;
    paths_.push_back(std::move(next));
    files_.push_back(std::move(v));
  }
  out = &files_[i];
  return VolumeStatus::Ok;
}

}  // namespace hz::rar
