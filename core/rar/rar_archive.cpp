#include "rar/rar_archive.h"

#include <map>
#include <system_error>

#include "io/file.h"
#include "rar/rar29_entries.h"
#include "rar/rar_blocks.h"
#include "rar/rar_data.h"
#include "rar/rar_decoder.h"
#include "rar/rar_library_limits.h"
#include "rar/rar_volumes.h"

namespace hz::rar {

namespace fs = std::filesystem;

namespace {

Unexpected<RarFailure> fail(int code, RarStage stage) { return unexpected(RarFailure{code, stage, {}, false}); }

Unexpected<RarFailure> block_failure(BlockStatus s, RarStage stage) {
  switch (s) {
    case BlockStatus::ReadError:
      return fail(18, stage);
    case BlockStatus::NeedPassword:
      return fail(22, stage);
    case BlockStatus::BadPassword:
      return fail(24, stage);
    case BlockStatus::UnknownEncryption:
      return fail(14, stage);
    default:
      return fail(12, stage);
  }
}

// Whether libarchive's entry is the one the walk stands at. Names are only
// compared where both sides are UTF-8: a legacy name in the archive's code
// page is converted by libarchive and kept as stored here.
bool same_entry(const std::string& library_name, const std::string& own_name) {
  if (library_name.empty() || !is_valid_utf8(own_name, Utf8Rule::Shape)) return true;
  return normalize_entry_name(library_name) == normalize_entry_name(own_name);
}

}  // namespace

struct RarArchive::State {
  RarOpenMode mode = RarOpenMode::List;
  bool have_password = false;
  std::unique_ptr<RarKeys> keys;  // with a password
  VolumeSet volumes;
  RarVersion version = RarVersion::V4;
  std::uint32_t flags = 0;

  // Where the header walk reads next.
  std::size_t volume = 0;
  std::uint64_t offset = 0;

  // The file read_header answered last.
  struct Current {
    std::size_t index = 0;
    FileFields f;
    std::size_t volume = 0;
    std::uint64_t data_offset = 0;
    std::uint64_t data_size = 0;
    bool walked = false;  // the walk stands past all its parts
    bool used = false;    // skipped or processed
    std::optional<std::uint32_t> final_crc;
  };
  std::optional<Current> cur;
  std::size_t files_seen = 0;
  // The set was opened at a later volume and its first one is not there:
  // libarchive cannot be brought in step, so no data can be decoded.
  bool start_missing = false;
  std::optional<RarFailure> spent;
  // Encrypted headers or an encrypted file have been met: with a password,
  // libarchive reads the archive through a ClearStream.
  bool encryption_seen = false;
  // Encrypted files that decoded and checked good: until one has, a RAR 4
  // encrypted file that fails its check suggests a wrong password.
  std::uint64_t encrypted_ok = 0;
  std::unique_ptr<Decoder> decoder;
  // The first file libarchive cannot reach: it stops at a header before it
  // or at its own.
  std::optional<std::size_t> library_stop;
  Rar29Entries own;                           // RAR 4 files that our RAR 2.9 decoder reads
  std::map<std::string, fs::path> extracted;  // entry name -> file written for it
  bool closed = false;

  VolumeFile& vol(std::size_t i) {
    VolumeFile* v = nullptr;
    volumes.get(i, v);  // volumes up to the walk's own are open already
    return *v;
  }

  // Moves the walk to the start of the next volume; false when there is none.
  RarResult<bool> next_volume(RarStage stage) {
    VolumeFile* v = nullptr;
    VolumeStatus s = volumes.get(volume + 1, v);
    if (s == VolumeStatus::Missing || s == VolumeStatus::NotRar) return false;
    if (s != VolumeStatus::Ok) return fail(18, stage);
    ++volume;
    offset = v->start;
    return true;
  }

  // Walks the current file's later parts, volume by volume, and leaves the
  // walk past its data. Learns the checksum of the whole file (the last
  // part's). A missing volume is code 15 at stage Process.
  RarResult<void> walk_parts() {
    Current& c = *cur;
    if (c.walked) return {};
    bool more = c.f.split_after;
    c.final_crc = c.f.crc;
    volume = c.volume;
    offset = c.data_offset + c.data_size;
    while (more) {
      VolumeFile* v = nullptr;
      VolumeStatus s = volumes.get(volume + 1, v);
      if (s == VolumeStatus::ReadError) return fail(18, RarStage::Process);
      if (s != VolumeStatus::Ok) return fail(15, RarStage::Process);
      ++volume;
      offset = v->start;
      for (;;) {
        BlockRead br = read_block(*v, offset);
        if (br.status == BlockStatus::End) return fail(12, RarStage::Process);
        if (br.status != BlockStatus::Ok) return block_failure(br.status, RarStage::Process);
        offset = br.block.next_offset();
        note_library_stop(br.block, c.index);
        if (br.block.kind == BlockKind::File) {
          if (!br.block.file.split_before) return fail(12, RarStage::Process);
          if (version == RarVersion::V4)
            own.add_part({volume, br.block.data_offset, br.block.data_size, br.block.file.crypt});
          more = br.block.file.split_after;
          c.final_crc = br.block.file.crc;
          break;
        }
        if (br.block.kind == BlockKind::End) return fail(12, RarStage::Process);
      }
    }
    c.walked = true;
    return {};
  }

  // Notes a header libarchive stops at, met before file `index` is reached.
  void note_library_stop(const Block& b, std::size_t index) {
    if (!library_stop && library_stops_at(version, b)) library_stop = index;
  }

  // Runs a walk step whose failure leaves the walk lost: the handle is spent.
  RarResult<void> walk_or_spend() {
    auto r = walk_parts();
    if (!r) spent = r.error();
    return r;
  }

  RarResult<std::optional<RarHeader>> read_header() {
    if (cur && !cur->walked) {
      auto r = walk_parts();
      if (!r) {
        spent = r.error();
        // A set cut short lists what it holds.
        if (r.error().code == 15) return std::optional<RarHeader>{};
        return unexpected(RarFailure{r.error().code, RarStage::ReadHeader, {}, false});
      }
    }
    cur.reset();
    for (;;) {
      BlockRead br = read_block(vol(volume), offset);
      if (br.status == BlockStatus::End) {
        if (!volumes.multi()) return std::optional<RarHeader>{};
        if (!HZ_TRY(next_volume(RarStage::ReadHeader))) return std::optional<RarHeader>{};
        continue;
      }
      if (br.status != BlockStatus::Ok) return block_failure(br.status, RarStage::ReadHeader);
      const Block& b = br.block;
      offset = b.next_offset();
      note_library_stop(b, files_seen);
      switch (b.kind) {
        case BlockKind::End:
          if (!volumes.multi() || !b.more_volumes) return std::optional<RarHeader>{};
          if (!HZ_TRY(next_volume(RarStage::ReadHeader))) return std::optional<RarHeader>{};
          continue;
        case BlockKind::Encryption:  // a later volume's own; its key is made already
          if (!have_password) return fail(22, RarStage::ReadHeader);
          continue;
        case BlockKind::File:
          break;
        default:
          continue;
      }
      if (b.file.split_before) {  // the tail of a file from a volume before the one opened
        start_missing = true;
        continue;
      }
      Current c;
      c.index = files_seen++;
      c.f = b.file;
      c.volume = volume;
      c.data_offset = b.data_offset;
      c.data_size = b.data_size;
      c.walked = !b.file.split_after;
      c.final_crc = b.file.crc;
      if (version == RarVersion::V4) own.add(c.index, b.file, {volume, b.data_offset, b.data_size, b.file.crypt});
      cur = std::move(c);
      if (cur->f.encrypted) encryption_seen = true;
      RarHeader h;
      h.name = cur->f.name;
      h.unpacked_size = cur->f.unpacked_size;
      if (cur->f.split_after) h.flags |= kRarFileSplitAfter;
      if (cur->f.encrypted) h.flags |= kRarFileEncrypted;
      if (cur->f.solid) h.flags |= kRarFileSolid;
      if (cur->f.is_dir) h.flags |= kRarFileDirectory;
      return std::optional<RarHeader>(std::move(h));
    }
  }

  // Checks common to every data operation and claims the current file.
  RarResult<Current*> begin_process() {
    if (spent) return unexpected(*spent);
    if (mode != RarOpenMode::Process || !cur || cur->used) return fail(21, RarStage::Process);
    cur->used = true;
    if (cur->f.encrypted) HZ_TRY(check_password(cur->f));
    if (version == RarVersion::V4 && cur->f.solid && !uses_rar29_decoder(cur->f)) return fail(14, RarStage::Process);
    if (start_missing) return fail(15, RarStage::Process);
    HZ_TRY(walk_or_spend());
    return &*cur;
  }

  // Whether the password can open an encrypted file: 22 without one, 14 for
  // an encryption not known here, 24 when RAR 5's check value says no.
  RarResult<void> check_password(const FileFields& f) {
    if (!have_password) return fail(22, RarStage::Process);
    if (!f.crypt) return fail(14, RarStage::Process);
    if (!f.crypt->rar5) return {};
    const Rar5Key* k = keys->rar5(f.crypt->salt5, f.crypt->kdf_count);
    if (!k) return fail(14, RarStage::Process);
    if (f.crypt->has_check && k->check != f.crypt->check) return fail(24, RarStage::Process);
    return {};
  }

  // Decodes the current file into out and checks it. An encrypted file with
  // no check value that fails, before any encrypted file has checked good,
  // is taken for a wrong password.
  RarResult<void> decode(Writer& out, const Progress* watch) {
    auto r = decode_checked(out, watch);
    const FileFields& f = cur->f;
    if (!f.encrypted || f.is_dir) return r;
    if (r) {
      ++encrypted_ok;
      return r;
    }
    // The decoder was given the decrypted data: whatever it says of them
    // is about their bytes, not about a format it cannot read.
    bool checked = f.crypt && f.crypt->rar5 && f.crypt->has_check;
    int code = r.error().code;
    if (r.error().cancelled || (code != 12 && code != 14)) return r;
    return fail(!checked && encrypted_ok == 0 ? 24 : 12, RarStage::Process);
  }

  RarResult<void> decode_checked(Writer& out, const Progress* watch) {
    Current& c = *cur;
    if (c.f.is_dir) return {};
    if (c.f.link == LinkKind::Symlink && version == RarVersion::V5) {
      auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.f.link_target.data()), c.f.link_target.size());
      if (!write_all(out, bytes)) return fail(19, RarStage::Process);
      return {};
    }
    DataCheck check{c.f.unpacked_size, c.f.size_unknown, c.final_crc, c.f.blake2, std::nullopt};
    if (c.f.encrypted && c.f.crypt && c.f.crypt->tweaked_checksums)
      check.hash_key = keys->rar5(c.f.crypt->salt5, c.f.crypt->kdf_count)->hash_key;
    // A RAR 4 link keeps its target in its data, which libarchive does not
    // give: it is read here.
    if (c.f.link == LinkKind::Symlink && c.f.stored && !c.f.split_after) {
      if (!c.f.encrypted) return copy_stored(vol(c.volume), c.data_offset, c.data_size, check, out);
      CbcDecryptor cipher;
      if (!cipher_for(*keys, *c.f.crypt, cipher)) return fail(14, RarStage::Process);
      return copy_stored(vol(c.volume), c.data_offset, c.data_size, check, out, &cipher);
    }
    if (version == RarVersion::V4 && uses_rar29_decoder(c.f)) return decode_own(c, check, out, watch);
    return decode_with_library(c, check, out, watch);
  }

  RarResult<void> decode_own(const Current& c, const DataCheck& check, Writer& out, const Progress* watch) {
    DataVerifier verify(check);
    VerifyingWriter checked(verify, out);
    auto r = own.decode(volumes, c.index, checked, watch);
    if (!r) return checked.too_long() ? fail(12, RarStage::Process) : r;
    if (!verify.finish()) return fail(12, RarStage::Process);
    return {};
  }

  RarResult<void> decode_with_library(const Current& c, const DataCheck& check, Writer& out, const Progress* watch) {
    if ((library_stop && c.index >= *library_stop) || !library_decodes(version, c.f))
      return fail(14, RarStage::Process);
    std::string name;
    int code = 12;
    bool clear = have_password && encryption_seen;
    if (decoder && (decoder->next_index() > c.index || decoder->clear() != clear)) decoder.reset();
    if (!decoder) {
      decoder = Decoder::start(volumes, clear, code);
      if (!decoder) return fail(code, RarStage::Process);
    }
    if (!decoder->seek(c.index, name, code)) {
      decoder.reset();
      return fail(code, RarStage::Process);
    }
    if (!same_entry(name, c.f.name)) {
      decoder.reset();
      return fail(12, RarStage::Process);
    }
    DataVerifier verify(check);
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
      if (watch && watch->cancelled()) return unexpected(RarFailure{21, RarStage::Process, {}, true});
      long n = decoder->read(buf, code);
      if (n < 0) {
        decoder.reset();
        return fail(code, RarStage::Process);
      }
      if (n == 0) break;
      auto chunk = std::span(buf).first(static_cast<std::size_t>(n));
      if (!verify.add(chunk)) return fail(12, RarStage::Process);
      if (!write_all(out, chunk)) return fail(19, RarStage::Process);
    }
    if (!verify.finish()) return fail(12, RarStage::Process);
    return {};
  }
};

RarArchive::RarArchive(std::unique_ptr<State> s) : s_(std::move(s)) {}
RarArchive::RarArchive(RarArchive&&) noexcept = default;
RarArchive& RarArchive::operator=(RarArchive&&) noexcept = default;
RarArchive::~RarArchive() = default;

namespace {

// Reads the main header of volume 0 (after the encryption header in RAR 5,
// which checks the password). With encrypted headers the main header
// answers kMainEncryptedHeaders; without a password that is code 22, and
// in RAR 4, which has no check value, the first encrypted header is read
// here so that a wrong password shows at once (code 24).
RarResult<Block> read_main(VolumeFile& v, bool have_password) {
  BlockRead br = read_block(v, v.start);
  bool encrypted_headers = br.status == BlockStatus::Ok && br.block.kind == BlockKind::Encryption;
  if (encrypted_headers) {
    if (!have_password) return fail(22, RarStage::Open);
    br = read_block(v, br.block.next_offset());
  }
  if (br.status != BlockStatus::Ok) {
    if (br.status == BlockStatus::Damaged || br.status == BlockStatus::End) return fail(12, RarStage::Open);
    return block_failure(br.status, RarStage::Open);
  }
  if (br.block.kind != BlockKind::Main) return fail(12, RarStage::Open);
  if (encrypted_headers) br.block.main_flags |= kMainEncryptedHeaders;
  if (br.block.main_flags & kMainEncryptedHeaders) {
    if (!have_password) return fail(22, RarStage::Open);
    if (v.version == RarVersion::V4) {
      BlockRead first = read_block(v, br.block.next_offset());
      if (first.status == BlockStatus::BadPassword) return fail(24, RarStage::Open);
    }
  }
  return br.block;
}

}  // namespace

RarResult<RarArchive> RarArchive::open(const fs::path& path, RarOpenMode mode,
                                       const std::optional<std::string>& password) {
  auto s = std::make_unique<State>();
  s->mode = mode;
  s->have_password = password && !password->empty();
  if (s->have_password) s->keys = std::make_unique<RarKeys>(*password);
  fs::path at = path;
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (VolumeSet::open_first(at, s->volumes)) {
      case VolumeStatus::Ok:
        break;
      case VolumeStatus::NotRar:
        return fail(13, RarStage::Open);
      default:
        return fail(15, RarStage::Open);
    }
    s->volumes.set_keys(s->keys.get());
    s->own.set_keys(s->keys.get());
    VolumeFile& v = s->vol(0);
    Block main = HZ_TRY(read_main(v, s->have_password));
    s->version = v.version;
    s->flags = main.main_flags;
    s->library_stop.reset();
    s->note_library_stop(main, 0);
    s->encryption_seen = main.main_flags & kMainEncryptedHeaders;
    bool new_numbering = v.version == RarVersion::V5 || (main.main_flags & kMainNewNumbering);
    s->volumes.set_multi(main.main_flags & kMainVolume, new_numbering);
    s->volume = 0;
    s->offset = main.next_offset();
    if (attempt > 0 || !(main.main_flags & kMainVolume) || (main.main_flags & kMainFirstVolume)) break;
    // A later volume: start from the first one when it is there.
    auto first = first_volume_name(at, new_numbering);
    std::error_code ec;
    if (!first || *first == at || !fs::is_regular_file(*first, ec)) break;
    at = *first;
  }
  s->start_missing = (s->flags & kMainVolume) && !(s->flags & kMainFirstVolume) &&
                     (s->version == RarVersion::V5 || (s->flags & kMainNewNumbering));
  return RarArchive(std::move(s));
}

std::uint32_t RarArchive::flags() const { return s_->flags; }

RarResult<std::optional<RarHeader>> RarArchive::read_header() {
  if (s_->closed) return fail(21, RarStage::ReadHeader);
  if (s_->spent) {
    // A set cut short keeps ending where it ends.
    if (s_->spent->code == 15) return std::optional<RarHeader>{};
    return unexpected(RarFailure{s_->spent->code, RarStage::ReadHeader, s_->spent->text, false});
  }
  return s_->read_header();
}

RarResult<void> RarArchive::skip() {
  if (s_->closed || !s_->cur) return fail(21, RarStage::Process);
  if (s_->spent) return unexpected(*s_->spent);
  s_->cur->used = true;
  return s_->walk_or_spend();
}

RarResult<void> RarArchive::test(const Progress* watch) {
  if (s_->closed) return fail(21, RarStage::Process);
  State::Current* c = HZ_TRY(s_->begin_process());
  if (c->f.link == LinkKind::Hardlink || c->f.link == LinkKind::FileCopy) return {};
  NullWriter sink;
  return s_->decode(sink, watch);
}

RarResult<void> RarArchive::read_to(Writer& out, const Progress* watch) {
  if (s_->closed) return fail(21, RarStage::Process);
  State::Current* c = HZ_TRY(s_->begin_process());
  if (c->f.link == LinkKind::Hardlink || c->f.link == LinkKind::FileCopy) return fail(23, RarStage::Process);
  return s_->decode(out, watch);
}

RarResult<std::vector<std::uint8_t>> RarArchive::read_to_memory(const Progress* watch) {
  std::vector<std::uint8_t> out;
  // The declared size is only a hint: it is not checked against anything yet.
  if (!s_->closed && s_->cur)
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(s_->cur->f.unpacked_size, 16u << 20)));
  VectorWriter sink(out);
  HZ_TRY(read_to(sink, watch));
  return out;
}

RarResult<void> RarArchive::extract_to(const fs::path& target, const Progress* watch) {
  if (s_->closed) return fail(21, RarStage::Process);
  State::Current* c = HZ_TRY(s_->begin_process());
  std::error_code ec;
  if (c->f.is_dir) {
    fs::create_directories(target, ec);
    if (ec || !fs::is_directory(target, ec)) return fail(16, RarStage::Process);
    return {};
  }
  // Replace what is there: remove a file or link first, so that a link at
  // the target is never written through.
  auto st = fs::symlink_status(target, ec);
  if (!ec && fs::exists(st)) {
    if (fs::is_directory(st) || !fs::remove(target, ec)) return fail(16, RarStage::Process);
  }
  if (c->f.link == LinkKind::Hardlink || c->f.link == LinkKind::FileCopy) {
    auto it = s_->extracted.find(c->f.link_target);
    if (it == s_->extracted.end() || !fs::copy_file(it->second, target, ec)) return fail(23, RarStage::Process);
    s_->extracted[c->f.name] = target;
    return {};
  }
  auto file = FileWriter::create(target, CreateMode::CreateNew);
  if (!file) return fail(16, RarStage::Process);
  auto r = s_->decode(**file, watch);
  file->reset();
  if (!r) {
    fs::remove(target, ec);
    return r;
  }
  s_->extracted[c->f.name] = target;
  return {};
}

void RarArchive::close() {
  s_->decoder.reset();
  s_->volumes = VolumeSet{};
  s_->cur.reset();
  s_->closed = true;
}

}  // namespace hz::rar
