// RAR 4 entries packed with RAR 2.9 compression (unpack version 29, and 36
// which packs the same way) are decoded by our own decoder rather than by
// libarchive, which cannot continue a solid stream. The header walk records
// every file it passes, with where its packed data lie; decoding a solid
// entry first decodes the entries of its stream that come before it (and
// were not decoded yet) into nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "io/progress.h"
#include "io/stream.h"
#include "rar/rar_archive.h"
#include "rar/rar_crypt.h"
#include "rar/rar_volumes.h"

namespace hz::codec {
class Rar29Decoder;
}

namespace hz::rar {

struct PackedPart {
  std::size_t volume = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::optional<CryptParams> crypt;  // the part's data are encrypted with these
};

// Whether our own decoder handles a RAR 4 file with these fields.
bool uses_rar29_decoder(const FileFields& f);

class Rar29Entries {
 public:
  Rar29Entries();
  ~Rar29Entries();
  Rar29Entries(Rar29Entries&&) noexcept;
  Rar29Entries& operator=(Rar29Entries&&) noexcept;

  // Records the file with walk index `index` (files are recorded in order,
  // each once) and the first part of its data. Only the file last recorded
  // is ever decoded; what it needs of the files before is kept.
  void add(std::size_t index, const FileFields& f, PackedPart first);
  // Another part of the last recorded file's data, in a later volume.
  void add_part(PackedPart part);

  // The password's keys for encrypted parts (null without a password); they
  // must outlive this.
  void set_keys(RarKeys* keys) { keys_ = keys; }

  // Decodes recorded file `index` to `out`: at most its unpacked size, which
  // the caller checks with the CRC. Failures are UnRAR's codes at stage
  // Process: 12 damaged data, 14 a solid stream this decoder cannot follow,
  // 15 a missing volume, 18 a read failure, 19 a failed write, or a cancel.
  RarResult<void> decode(VolumeSet& volumes, std::size_t index, Writer& out, const Progress* watch);

 private:
  struct Entry {
    bool packed = false;  // compressed data that a decoder reads
    bool rar29 = false;   // ... and ours can
    bool solid = false;
    std::uint64_t size = 0;
    std::vector<PackedPart> parts;
  };
  RarResult<void> run(VolumeSet& volumes, std::size_t index, Writer& out, const Progress* watch);

  Entry& entry(std::size_t index) { return entries_[index - base_]; }

  // The files from the last one that starts a stream afresh on; base_ is
  // the walk index of the first.
  std::vector<Entry> entries_;
  std::size_t base_ = 0;
  std::unique_ptr<codec::Rar29Decoder> decoder_;
  RarKeys* keys_ = nullptr;
  // The entry the decoder's state stands after, when it can be continued.
  std::optional<std::size_t> done_;
};

}  // namespace hz::rar
