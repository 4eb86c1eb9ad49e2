#include "format.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "concat.h"
#include "streams/format_decoder.h"
#include "zip/probe.h"

namespace hz {

namespace {

constexpr std::size_t kProbeSize = 512;
constexpr std::size_t kTarMagicOffset = 257;

struct Signature {
  std::string_view bytes;
  ArchiveFormat format;
};

// In the order they are tried; the first match decides. The tar magic sits
// between the container signatures and the stream signatures.
constexpr std::array<Signature, 5> kContainers = {{
    {std::string_view("PK\x03\x04", 4), ArchiveFormat::Zip},
    {std::string_view("PK\x05\x06", 4), ArchiveFormat::Zip},
    {std::string_view("PK\x07\x08", 4), ArchiveFormat::Zip},
    {std::string_view("7z\xBC\xAF\x27\x1C", 6), ArchiveFormat::SevenZ},
    {std::string_view("Rar!\x1A\x07", 6), ArchiveFormat::Rar},
}};
constexpr std::array<Signature, 4> kStreams = {{
    {std::string_view("\x1F\x8B", 2), ArchiveFormat::Gz},
    {std::string_view("\xFD"
                      "7zXZ\x00",
                      6),
     ArchiveFormat::Xz},
    {std::string_view("\x28\xB5\x2F\xFD", 4), ArchiveFormat::Zst},
    {std::string_view("BZh", 3), ArchiveFormat::Bz2},
}};

bool has_at(std::span<const std::uint8_t> head, std::size_t offset, std::string_view bytes) {
  return head.size() >= offset + bytes.size() && std::memcmp(head.data() + offset, bytes.data(), bytes.size()) == 0;
}

bool has_tar_magic(std::span<const std::uint8_t> head) { return has_at(head, kTarMagicOffset, "ustar"); }

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The path's text says it holds a tar archive.
bool tar_by_name(std::string_view name) {
  return name.find(".tar.") != std::string_view::npos || ends_with(name, ".tgz") || ends_with(name, ".txz") ||
         ends_with(name, ".tbz2") || ends_with(name, ".tzst");
}

// The single-stream kind, or its tar variant when the decoded data or the
// name says tar.
IoResult<ArchiveFormat> second_look(ArchiveFormat kind, ArchiveInput input, bool tar_name) {
  HZ_TRY(input.reader->seek(SeekFrom::Start, 0));
  std::vector<std::uint8_t> decoded;
  // The head alone is wanted: nothing is decoded ahead of it.
  if (auto decoder = streams::open_stream_decoder(kind, std::move(input.reader), 1))
    decoded = probe_decoded_head(**decoder);
  if (has_tar_magic(decoded) || tar_name) return tar_of_single(kind);
  return kind;
}

// Zstandard skippable frames (magic 0x184D2A50 to 0x184D2A5F, a 32-bit
// length, that many bytes) in front of a Zstandard frame, as pzstd writes
// them. Frames that end inside the probe are read from it, later ones from
// the input; at most kMaxSkippable of them are passed over.
constexpr int kMaxSkippable = 16;
constexpr std::uint32_t kSkippableMagic = 0x184D2A50;
constexpr std::uint32_t kZstdFrameMagic = 0xFD2FB528;

std::uint32_t le32_at(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Up to out.size() bytes at offset `at`: from the probe when they lie in it
// or when the data end inside it, else from the input.
IoResult<std::size_t> bytes_at(SeekableReader& input, std::span<const std::uint8_t> head, std::uint64_t at,
                               std::span<std::uint8_t> out) {
  if (at + out.size() <= head.size() || head.size() < kProbeSize) {
    std::size_t n = at < head.size() ? std::min(out.size(), head.size() - static_cast<std::size_t>(at)) : 0;
    std::memcpy(out.data(), head.data() + std::min<std::uint64_t>(at, head.size()), n);
    return n;
  }
  if (at > static_cast<std::uint64_t>(INT64_MAX)) return std::size_t{0};
  HZ_TRY(input.seek(SeekFrom::Start, static_cast<std::int64_t>(at)));
  return read_full(input, out);
}

IoResult<bool> zstd_behind_skippable(SeekableReader& input, std::span<const std::uint8_t> head) {
  std::uint64_t at = 0;
  for (int i = 0; i <= kMaxSkippable; ++i) {
    std::uint8_t field[8];
    std::size_t n = HZ_TRY(bytes_at(input, head, at, field));
    if (i > 0 && n >= 4 && le32_at(field) == kZstdFrameMagic) return true;
    if (n < sizeof field || (le32_at(field) & 0xFFFFFFF0) != kSkippableMagic) return false;
    at += sizeof field + le32_at(field + 4);
  }
  return false;
}

// A program or a damaged start in front of a ZIP archive: the ZIP reader's
// search from the end decides.
IoResult<std::optional<ArchiveFormat>> zip_by_end_record(const std::filesystem::path& path) {
  auto input = HZ_TRY(open_archive_input(path));
  if (zip::probe_zip(*input.reader)) return std::optional(ArchiveFormat::Zip);
  return std::optional<ArchiveFormat>();
}

}  // namespace

std::vector<std::uint8_t> probe_decoded_head(Reader& decoder) {
  std::vector<std::uint8_t> head(kProbeSize, 0);
  std::size_t n = 0;
  while (n < head.size()) {
    auto r = decoder.read(std::span(head).subspan(n));
    if (!r || *r == 0) break;
    n += *r;
  }
  head.resize(n);
  return head;
}

IoResult<std::optional<ArchiveFormat>> detect_archive_format(const std::filesystem::path& path) {
  auto input = HZ_TRY(open_archive_input(path));
  std::array<std::uint8_t, kProbeSize> buf{};
  std::size_t n = HZ_TRY(read_full(*input.reader, buf));
  std::span<const std::uint8_t> head(buf.data(), n);

  const std::string name = to_lower_unicode(path.string());
  const bool tar_name = tar_by_name(name);

  for (const auto& sig : kContainers)
    if (has_at(head, 0, sig.bytes)) return std::optional(sig.format);
  if (has_tar_magic(head)) return std::optional(ArchiveFormat::Tar);
  for (const auto& sig : kStreams)
    if (has_at(head, 0, sig.bytes)) return std::optional(HZ_TRY(second_look(sig.format, std::move(input), tar_name)));
  if (HZ_TRY(zstd_behind_skippable(*input.reader, head)))
    return std::optional(HZ_TRY(second_look(ArchiveFormat::Zst, std::move(input), tar_name)));

  if (ends_with(name, ".zip") || ends_with(name, ".exe")) return zip_by_end_record(path);
  return std::optional<ArchiveFormat>();
}

}  // namespace hz
