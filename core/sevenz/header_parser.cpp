// The 7z header: a tree of properties, each an id (a 7z number) followed by
// its body, ended by kEnd. Three parts matter here. Pack info gives the
// sizes of the packed streams, which lie back to back after the 32-byte
// start header. Unpack info gives the blocks ("folders"): each a small graph
// of coders whose streams are joined by bind pairs, with the size of every
// coder output. Substreams info cuts each block's main output into entries
// and gives their CRCs. Files info then names the entries and says which
// have no data (folders, empty files, anti-items); the files with data take
// the block entries in order.
//
// The header comes from the archive and may be hostile, so every count is
// checked against what could still follow before anything is reserved for
// it: a count of items that each take at least one byte (or bit) further
// on cannot exceed the bytes (or bits) left (Cursor::count). A header of a
// few bytes therefore never makes the parser reserve gigabytes. Coder and
// stream counts per block have fixed caps; bind pairs and packed-stream
// indexes must name each stream once; sizes are summed with overflow
// checks; and every packed stream must lie inside the input.
#include "sevenz/header_parser.h"

#include <algorithm>

#include "sevenz/format_ids.h"
#include "utf16.h"

namespace hz::sevenz {

namespace {

// Far above what any writer makes (7-Zip writes up to four coders with
// BCJ2), low enough that the graph checks stay small.
constexpr std::uint32_t kMaxCoders = 64;
constexpr std::uint32_t kMaxFolderStreams = 64;

SevenZError truncated() { return SevenZError::io_failure(IoError::unexpected_eof(), "header"); }

SevenZError too_many(std::uint64_t max, std::uint64_t actual) {
  return SevenZError::over_limit(SevenZErrorKind::EntryLimitExceeded, max, actual);
}

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t remaining() const { return data_.size() - pos_; }

  SevenZResult<std::uint8_t> byte() {
    if (pos_ >= data_.size()) return unexpected(truncated());
    return data_[pos_++];
  }

  SevenZResult<std::uint64_t> number() {
    auto n = read_7z_number(data_.subspan(pos_));
    if (!n) return unexpected(truncated());
    pos_ += n->length;
    return n->value;
  }

  // A number used as a count of items that take at least `min_bytes_each`
  // bytes (or bits, with `per_bit`) further on in the header.
  SevenZResult<std::uint64_t> count(std::uint64_t min_bytes_each = 1, bool per_bit = false) {
    std::uint64_t n = HZ_TRY(number());
    std::uint64_t room = per_bit ? std::uint64_t(remaining()) * 8 : std::uint64_t(remaining()) / min_bytes_each;
    if (n > room) return unexpected(too_many(room, n));
    return n;
  }

  SevenZResult<std::uint32_t> u32() {
    auto b = HZ_TRY(bytes(4));
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  }

  SevenZResult<std::uint64_t> u64() {
    std::uint64_t lo = HZ_TRY(u32());
    std::uint64_t hi = HZ_TRY(u32());
    return lo | hi << 32;
  }

  SevenZResult<std::span<const std::uint8_t>> bytes(std::uint64_t n) {
    if (n > remaining()) return unexpected(truncated());
    auto s = data_.subspan(pos_, std::size_t(n));
    pos_ += std::size_t(n);
    return s;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

SevenZResult<std::vector<bool>> read_bits(Cursor& cur, std::size_t n) {
  if ((n + 7) / 8 > cur.remaining()) return unexpected(truncated());
  std::vector<bool> bits(n);
  std::uint8_t b = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 8 == 0) b = HZ_TRY(cur.byte());
    bits[i] = (b & (0x80 >> (i % 8))) != 0;
  }
  return bits;
}

// "All defined" byte, then a bit vector when it is 0.
SevenZResult<std::vector<bool>> read_defined(Cursor& cur, std::size_t n) {
  std::uint8_t all = HZ_TRY(cur.byte());
  if (all) return std::vector<bool>(n, true);
  return read_bits(cur, n);
}

SevenZResult<std::vector<std::optional<std::uint32_t>>> read_digests(Cursor& cur, std::size_t n) {
  auto defined = HZ_TRY(read_defined(cur, n));
  std::size_t count = std::size_t(std::count(defined.begin(), defined.end(), true));
  if (count > cur.remaining() / 4) return unexpected(truncated());
  std::vector<std::optional<std::uint32_t>> out(n);
  for (std::size_t i = 0; i < n; ++i)
    if (defined[i]) out[i] = HZ_TRY(cur.u32());
  return out;
}

struct StreamsInfo {
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
  std::vector<std::uint64_t> sub_counts;               // entries per folder
  std::vector<std::uint64_t> sub_sizes;                // all entries, folder by folder
  std::vector<std::optional<std::uint32_t>> sub_crcs;  // likewise
};

SevenZResult<void> parse_pack_info(Cursor& cur, StreamsInfo& si) {
  si.pack_pos = HZ_TRY(cur.number());
  std::uint64_t n = HZ_TRY(cur.count());
  si.pack_sizes.assign(std::size_t(n), 0);
  for (;;) {
    std::uint64_t id = HZ_TRY(cur.number());
    if (id == prop::kEnd) break;
    if (id == prop::kSize) {
      for (auto& s : si.pack_sizes) s = HZ_TRY(cur.number());
    } else if (id == prop::kCrc) {
      HZ_TRY(read_digests(cur, std::size_t(n)));
    } else {
      return unexpected(SevenZError::with_number(SevenZErrorKind::BadTerminatedPackInfo, id));
    }
  }
  return {};
}

// One block: its coders (each with a method id, stream counts and
// properties), then the bind pairs that feed one coder's output into
// another's input. A block has one output left unbound (the main output,
// which holds the entries) and one input per packed stream left unbound:
// listed explicitly unless there is just one, which is then the free one.
SevenZResult<Folder> parse_folder(Cursor& cur) {
  Folder f;
  std::uint64_t num_coders = HZ_TRY(cur.count(2));
  if (num_coders == 0 || num_coders > kMaxCoders)
    return unexpected(
        SevenZError::with_text(SevenZErrorKind::Unsupported, "block with " + std::to_string(num_coders) + " coders"));
  std::uint64_t total_in = 0, total_out = 0;
  for (std::uint64_t i = 0; i < num_coders; ++i) {
    Coder c;
    std::uint8_t flags = HZ_TRY(cur.byte());
    if (flags & 0x80)
      return unexpected(SevenZError::with_text(SevenZErrorKind::Unsupported, "alternative coder methods"));
    auto id = HZ_TRY(cur.bytes(flags & 0x0F));
    c.method.assign(id.begin(), id.end());
    if (flags & 0x10) {
      std::uint64_t in = HZ_TRY(cur.number());
      std::uint64_t out = HZ_TRY(cur.number());
      if (in > kMaxFolderStreams || out > kMaxFolderStreams)
        return unexpected(too_many(kMaxFolderStreams, std::max(in, out)));
      c.num_in = std::uint32_t(in);
      c.num_out = std::uint32_t(out);
    }
    if (flags & 0x20) {
      std::uint64_t size = HZ_TRY(cur.number());
      auto props = HZ_TRY(cur.bytes(size));
      c.props.assign(props.begin(), props.end());
    }
    total_in += c.num_in;
    total_out += c.num_out;
    if (total_in > kMaxFolderStreams || total_out > kMaxFolderStreams)
      return unexpected(too_many(kMaxFolderStreams, std::max(total_in, total_out)));
    f.coders.push_back(std::move(c));
  }
  if (total_out == 0) return unexpected(SevenZError::other("block without output"));
  std::uint64_t num_bind = total_out - 1;
  if (num_bind > total_in) return unexpected(SevenZError::other("block has more bind pairs than inputs"));
  std::vector<bool> in_used(total_in), out_used(total_out);
  for (std::uint64_t i = 0; i < num_bind; ++i) {
    std::uint64_t in = HZ_TRY(cur.number());
    std::uint64_t out = HZ_TRY(cur.number());
    if (in >= total_in || out >= total_out || in_used[in] || out_used[out])
      return unexpected(SevenZError::damaged("bad bind pair in block"));
    in_used[in] = out_used[out] = true;
    f.bind_pairs.push_back({std::uint32_t(in), std::uint32_t(out)});
  }
  std::uint64_t num_packed = total_in - num_bind;
  if (num_packed == 0) return unexpected(SevenZError::other("block without packed stream"));
  if (num_packed == 1) {
    for (std::uint32_t i = 0; i < total_in; ++i)
      if (!in_used[i]) {
        f.packed_inputs.push_back(i);
        break;
      }
  } else {
    for (std::uint64_t i = 0; i < num_packed; ++i) {
      std::uint64_t in = HZ_TRY(cur.number());
      if (in >= total_in || in_used[in]) return unexpected(SevenZError::damaged("bad packed stream index in block"));
      in_used[in] = true;
      f.packed_inputs.push_back(std::uint32_t(in));
    }
  }
  for (std::uint32_t i = 0; i < total_out; ++i)
    if (!out_used[i]) f.main_out = i;
  f.out_sizes.assign(std::size_t(total_out), 0);
  return f;
}

SevenZResult<void> parse_unpack_info(Cursor& cur, StreamsInfo& si) {
  std::uint64_t id = HZ_TRY(cur.number());
  if (id != prop::kFolder) return unexpected(SevenZError::simple(SevenZErrorKind::BadTerminatedUnpackInfo));
  std::uint64_t n = HZ_TRY(cur.count(3));
  if (HZ_TRY(cur.byte()) != 0) return unexpected(SevenZError::simple(SevenZErrorKind::ExternalUnsupported));
  si.folders.reserve(std::size_t(n));
  for (std::uint64_t i = 0; i < n; ++i) si.folders.push_back(HZ_TRY(parse_folder(cur)));
  id = HZ_TRY(cur.number());
  if (id != prop::kCodersUnpackSize) return unexpected(SevenZError::simple(SevenZErrorKind::BadTerminatedUnpackInfo));
  for (auto& f : si.folders)
    for (auto& s : f.out_sizes) s = HZ_TRY(cur.number());
  for (;;) {
    id = HZ_TRY(cur.number());
    if (id == prop::kEnd) break;
    if (id != prop::kCrc) return unexpected(SevenZError::simple(SevenZErrorKind::BadTerminatedUnpackInfo));
    auto crcs = HZ_TRY(read_digests(cur, si.folders.size()));
    for (std::size_t i = 0; i < crcs.size(); ++i) si.folders[i].crc = crcs[i];
  }
  return {};
}

// The entries of each block: their count (1 when absent), the sizes of all
// but the last one (which is the rest of the block's output), and CRCs for
// the entries whose block CRC does not already cover them (a block of one
// entry with a block CRC needs none).
SevenZResult<void> parse_substreams(Cursor& cur, StreamsInfo& si) {
  si.sub_counts.assign(si.folders.size(), 1);
  si.sub_sizes.clear();
  si.sub_crcs.clear();
  std::uint64_t id = HZ_TRY(cur.number());
  if (id == prop::kNumUnpackStream) {
    std::uint64_t extra = 0;  // sizes that must follow: count - 1 per block
    for (auto& c : si.sub_counts) {
      c = HZ_TRY(cur.number());
      if (c > 1) {
        extra += c - 1;
        if (extra > cur.remaining()) return unexpected(too_many(cur.remaining(), extra));
      }
    }
    id = HZ_TRY(cur.number());
  }
  bool have_sizes = id == prop::kSize;
  for (std::size_t i = 0; i < si.folders.size(); ++i) {
    std::uint64_t c = si.sub_counts[i];
    if (c == 0) continue;
    if (c > 1 && !have_sizes) return unexpected(SevenZError::simple(SevenZErrorKind::BadTerminatedSubStreamsInfo));
    std::uint64_t sum = 0;
    for (std::uint64_t j = 1; j < c; ++j) {
      std::uint64_t s = HZ_TRY(cur.number());
      if (sum + s < sum) return unexpected(SevenZError::other("entry sizes exceed their block"));
      sum += s;
      si.sub_sizes.push_back(s);
    }
    std::uint64_t total = si.folders[i].unpack_size();
    if (sum > total) return unexpected(SevenZError::other("entry sizes exceed their block"));
    si.sub_sizes.push_back(total - sum);
  }
  if (have_sizes) id = HZ_TRY(cur.number());

  // CRCs that the blocks do not already give.
  std::size_t missing = 0;
  for (std::size_t i = 0; i < si.folders.size(); ++i) {
    std::uint64_t c = si.sub_counts[i];
    if (!(c == 1 && si.folders[i].crc)) missing += std::size_t(c);
  }
  std::vector<std::optional<std::uint32_t>> digests;
  for (;;) {
    if (id == prop::kEnd) break;
    if (id != prop::kCrc) return unexpected(SevenZError::simple(SevenZErrorKind::BadTerminatedSubStreamsInfo));
    digests = HZ_TRY(read_digests(cur, missing));
    id = HZ_TRY(cur.number());
  }
  std::size_t k = 0;
  for (std::size_t i = 0; i < si.folders.size(); ++i) {
    std::uint64_t c = si.sub_counts[i];
    if (c == 1 && si.folders[i].crc) {
      si.sub_crcs.push_back(si.folders[i].crc);
      continue;
    }
    for (std::uint64_t j = 0; j < c; ++j, ++k) si.sub_crcs.push_back(k < digests.size() ? digests[k] : std::nullopt);
  }
  return {};
}

SevenZResult<StreamsInfo> parse_streams_info(Cursor& cur) {
  StreamsInfo si;
  bool substreams = false;
  for (;;) {
    std::uint64_t id = HZ_TRY(cur.number());
    if (id == prop::kEnd) break;
    if (id == prop::kPackInfo) {
      HZ_TRY(parse_pack_info(cur, si));
    } else if (id == prop::kUnpackInfo) {
      HZ_TRY(parse_unpack_info(cur, si));
    } else if (id == prop::kSubStreamsInfo) {
      HZ_TRY(parse_substreams(cur, si));
      substreams = true;
    } else {
      return unexpected(SevenZError::with_number(SevenZErrorKind::BadTerminatedStreamsInfo, id & 0xFF));
    }
  }
  if (substreams && si.sub_counts.size() != si.folders.size())
    return unexpected(SevenZError::simple(SevenZErrorKind::BadTerminatedSubStreamsInfo));
  if (!substreams) {
    si.sub_counts.assign(si.folders.size(), 1);
    for (const auto& f : si.folders) {
      si.sub_sizes.push_back(f.unpack_size());
      si.sub_crcs.push_back(f.crc);
    }
  }
  return si;
}

// Gives each block its packed streams, placed in the input.
SevenZResult<void> place_packs(StreamsInfo& si, std::uint64_t input_size) {
  if (si.pack_pos > input_size || kStartHeaderSize > input_size - si.pack_pos)
    return unexpected(SevenZError::other("pack stream offset out of range"));
  std::uint64_t offset = kStartHeaderSize + si.pack_pos;
  std::size_t next = 0;
  for (std::size_t i = 0; i < si.folders.size(); ++i) {
    Folder& f = si.folders[i];
    f.num_entries = si.sub_counts[i];
    for (std::size_t j = 0; j < f.packed_inputs.size(); ++j) {
      if (next >= si.pack_sizes.size()) return unexpected(SevenZError::other("pack stream index out of range"));
      std::uint64_t size = si.pack_sizes[next++];
      if (size > input_size - offset) return unexpected(SevenZError::other("pack stream size out of range"));
      f.packs.push_back({offset, size});
      offset += size;
    }
  }
  return {};
}

struct FileProps {
  std::vector<bool> empty_stream, empty_file, anti;
  std::vector<std::string> names;
  std::vector<std::optional<std::uint64_t>> ctime, atime, mtime;
  std::vector<std::optional<std::uint32_t>> attributes;
};

SevenZResult<std::vector<std::optional<std::uint64_t>>> read_times(Cursor& cur, std::size_t n) {
  auto defined = HZ_TRY(read_defined(cur, n));
  if (HZ_TRY(cur.byte()) != 0) return unexpected(SevenZError::simple(SevenZErrorKind::ExternalUnsupported));
  std::vector<std::optional<std::uint64_t>> out(n);
  for (std::size_t i = 0; i < n; ++i)
    if (defined[i]) out[i] = HZ_TRY(cur.u64());
  return out;
}

SevenZResult<std::vector<std::string>> read_names(Cursor& cur, std::size_t n) {
  if (HZ_TRY(cur.byte()) != 0) return unexpected(SevenZError::simple(SevenZErrorKind::ExternalUnsupported));
  auto rest = HZ_TRY(cur.bytes(cur.remaining()));
  std::vector<std::string> names;
  names.reserve(std::min(n, rest.size() / 2));
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t end = pos;
    while (end + 1 < rest.size() && (rest[end] | rest[end + 1]) != 0) end += 2;
    if (end + 1 >= rest.size()) return unexpected(truncated());
    names.push_back(utf16le_to_utf8(rest.subspan(pos, end - pos)));
    pos = end + 2;
  }
  return names;
}

SevenZResult<void> read_file_property(std::uint64_t type, Cursor& cur, std::size_t n, FileProps& p) {
  switch (type) {
    case prop::kEmptyStream:
      p.empty_stream = HZ_TRY(read_bits(cur, n));
      break;
    case prop::kEmptyFile:
    case prop::kAnti: {
      std::size_t empties = std::size_t(std::count(p.empty_stream.begin(), p.empty_stream.end(), true));
      (type == prop::kAnti ? p.anti : p.empty_file) = HZ_TRY(read_bits(cur, empties));
      break;
    }
    case prop::kName:
      p.names = HZ_TRY(read_names(cur, n));
      break;
    case prop::kCTime:
      p.ctime = HZ_TRY(read_times(cur, n));
      break;
    case prop::kATime:
      p.atime = HZ_TRY(read_times(cur, n));
      break;
    case prop::kMTime:
      p.mtime = HZ_TRY(read_times(cur, n));
      break;
    case prop::kWinAttributes: {
      auto defined = HZ_TRY(read_defined(cur, n));
      if (HZ_TRY(cur.byte()) != 0) return unexpected(SevenZError::simple(SevenZErrorKind::ExternalUnsupported));
      p.attributes.assign(n, std::nullopt);
      for (std::size_t i = 0; i < n; ++i)
        if (defined[i]) p.attributes[i] = HZ_TRY(cur.u32());
      break;
    }
    default:
      break;  // start positions, padding and anything newer: not needed
  }
  return {};
}

SevenZResult<std::vector<Entry>> parse_files_info(Cursor& cur, const StreamsInfo& si) {
  // A file with data uses one of the block entries; any other file needs at
  // least one bit of the empty-stream vector.
  std::uint64_t n = HZ_TRY(cur.number());
  std::uint64_t room = si.sub_sizes.size() + std::uint64_t(cur.remaining()) * 8;
  if (n > room) return unexpected(too_many(room, n));
  FileProps p;
  for (;;) {
    std::uint64_t type = HZ_TRY(cur.number());
    if (type == prop::kEnd) break;
    std::uint64_t size = HZ_TRY(cur.number());
    auto body = HZ_TRY(cur.bytes(size));
    Cursor sub(body);
    HZ_TRY(read_file_property(type, sub, std::size_t(n), p));
  }

  std::vector<Entry> entries(static_cast<std::size_t>(n));
  std::size_t empty_index = 0;
  std::size_t folder = 0, in_folder = 0, stream = 0;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (i < p.names.size()) e.name = std::move(p.names[i]);
    e.has_stream = p.empty_stream.empty() || !p.empty_stream[i];
    if (!e.has_stream) {
      bool empty_file = empty_index < p.empty_file.size() && p.empty_file[empty_index];
      e.is_anti = empty_index < p.anti.size() && p.anti[empty_index];
      e.is_dir = !empty_file;
      e.is_empty_file = empty_file;
      ++empty_index;
    }
    if (i < p.ctime.size()) e.ctime = p.ctime[i];
    if (i < p.atime.size()) e.atime = p.atime[i];
    if (i < p.mtime.size()) e.mtime = p.mtime[i];
    if (i < p.attributes.size()) e.attributes = p.attributes[i];
    if (!e.has_stream) continue;
    while (folder < si.folders.size() && in_folder >= si.sub_counts[folder]) {
      ++folder;
      in_folder = 0;
      offset = 0;
    }
    if (folder >= si.folders.size()) return unexpected(SevenZError::other("File has no associated block"));
    e.folder = folder;
    e.folder_offset = offset;
    e.size = si.sub_sizes[stream];
    e.crc = si.sub_crcs[stream];
    if (in_folder == 0) e.compressed_size = si.folders[folder].packed_size();
    offset += e.size;
    ++in_folder;
    ++stream;
  }
  return entries;
}

SevenZResult<void> skip_archive_properties(Cursor& cur) {
  for (;;) {
    std::uint64_t type = HZ_TRY(cur.number());
    if (type == prop::kEnd) return {};
    std::uint64_t size = HZ_TRY(cur.number());
    HZ_TRY(cur.bytes(size));
  }
}

}  // namespace

// A 7z number: the count of leading one bits in the first byte says how
// many little-endian bytes follow (0 to 8); the first byte's remaining low
// bits are the value's highest bits.
std::optional<NumberRead> read_7z_number(std::span<const std::uint8_t> data) {
  if (data.empty()) return std::nullopt;
  std::uint8_t first = data[0];
  std::size_t extra = 0;
  while (extra < 8 && (first & (0x80 >> extra))) ++extra;
  if (data.size() < 1 + extra) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < extra; ++i) value |= std::uint64_t(data[1 + i]) << (8 * i);
  if (extra < 8) value |= std::uint64_t(first & ((0x80 >> extra) - 1)) << (8 * extra);
  return NumberRead{value, 1 + extra};
}

SevenZResult<std::vector<Folder>> parse_encoded_header(std::span<const std::uint8_t> header, std::uint64_t input_size) {
  Cursor cur(header);
  StreamsInfo si = HZ_TRY(parse_streams_info(cur));
  HZ_TRY(place_packs(si, input_size));
  return std::move(si.folders);
}

SevenZResult<HeaderContents> parse_header(std::span<const std::uint8_t> header, std::uint64_t input_size) {
  Cursor cur(header);
  StreamsInfo si;
  HeaderContents out;
  std::uint64_t id = HZ_TRY(cur.number());
  if (id == prop::kArchiveProperties) {
    HZ_TRY(skip_archive_properties(cur));
    id = HZ_TRY(cur.number());
  }
  if (id == prop::kAdditionalStreamsInfo) {
    HZ_TRY(parse_streams_info(cur));
    id = HZ_TRY(cur.number());
  }
  if (id == prop::kMainStreamsInfo) {
    si = HZ_TRY(parse_streams_info(cur));
    HZ_TRY(place_packs(si, input_size));
    id = HZ_TRY(cur.number());
  }
  if (id == prop::kFilesInfo) {
    out.entries = HZ_TRY(parse_files_info(cur, si));
    id = HZ_TRY(cur.number());
  }
  if (id != prop::kEnd) return unexpected(SevenZError::with_number(SevenZErrorKind::BadTerminatedHeader, id & 0xFF));
  out.folders = std::move(si.folders);
  return out;
}

}  // namespace hz::sevenz
