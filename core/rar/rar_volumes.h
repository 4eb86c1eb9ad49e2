// The volumes of a RAR archive: how the next and the first volume are
// named, and the set of volumes opened so far.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "rar/rar_blocks.h"

namespace hz::rar {

// "a.part1.rar" -> "a.part2.rar", "a.part09.rar" -> "a.part10.rar"
// (new numbering); "a.rar" -> "a.r00", "a.r99" -> "a.s00" (old numbering).
// A name without digits to count falls back on the old scheme.
std::filesystem::path next_volume_name(const std::filesystem::path& path, bool new_numbering);

// The name of volume 1 of the set the path belongs to, or nothing when the
// name gives no number to go by.
std::optional<std::filesystem::path> first_volume_name(const std::filesystem::path& path, bool new_numbering);

enum class VolumeStatus : std::uint8_t { Ok, Missing, NotRar, ReadError };

// Volumes in order, opened on first use. Volume 0 is the one opened with
// open_first; each later one is named after the one before.
class VolumeSet {
 public:
  // Opens path as volume 0 (finding its signature).
  static VolumeStatus open_first(const std::filesystem::path& path, VolumeSet& out);

  void set_multi(bool multi, bool new_numbering) {
    multi_ = multi;
    new_numbering_ = new_numbering;
  }
  bool multi() const { return multi_; }

  // Gives every volume, open or opened later, the password's keys (may be
  // null), which must outlive the set.
  void set_keys(RarKeys* keys);

  // Volume i, opening it (and the ones before) when needed. Missing when the
  // set has no such volume.
  VolumeStatus get(std::size_t i, VolumeFile*& out);
  const std::filesystem::path& path(std::size_t i) const { return paths_[i]; }

 private:
  std::vector<std::filesystem::path> paths_;
  std::vector<VolumeFile> files_;
  bool multi_ = false;
  bool new_numbering_ = false;
  RarKeys* keys_ = nullptr;
};

}  // namespace hz::rar
