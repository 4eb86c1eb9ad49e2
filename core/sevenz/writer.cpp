/*
 * Writes a 7z archive from front to back. open reserves the start header. Each solid block streams
 * its files through LZMA2, and through AES when a key is set, straight to the output. finish then
 * appends the header, packed with LZMA and sealed with AES if asked, followed by its
 * encoded-header descriptor, and hands the start header to the patch callback. written_ tracks
 * every byte after the reserved start so that offsets can be computed, and folders_ and files_
 * grow in push order until finish reads them. set_coders applies to blocks pushed after it.
 */
#include "sevenz/writer.h"

#include <lzma.h>

#include <new>

#include "codec/crc32.h"
#include "sevenz/format_ids.h"

namespace hz::sevenz {

namespace {

constexpr std::size_t kNameListLimit = 512;

std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// Counts what passes through to the archive.
class CountingSink final : public Writer {
 public:
  explicit CountingSink(Writer& out) : out_(out) {}
  // Passes the whole buffer on before counting it, so count ends as the block's packed size, and a
  // failed write is not counted.
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
    HZ_TRY(write_all(out_, buf));
    count += buf.size();
    return buf.size();
  }
  std::uint64_t count = 0;

 private:
  Writer& out_;
};

// The header in LZMA form, its size known, without an end marker; answers
// the packed bytes and fills the 5 property bytes.
IoResult<std::vector<std::uint8_t>> lzma_pack(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& props) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 6);
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  // The dictionary matches the header's size but stays between the library minimum and 64 MiB; a
  // 1000-byte header gets the minimum.
  opt.dict_size = static_cast<std::uint32_t>(std::clamp<std::size_t>(data.size(), LZMA_DICT_SIZE_MIN, 1u << 26));
  opt.ext_flags = 0;
  opt.ext_size_low = static_cast<std::uint32_t>(data.size());
  opt.ext_size_high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(data.size()) >> 32);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  // The buffer is sized by the library's bound so that the one-shot encode has room; pos then
  // trims it to what was produced.
  std::vector<std::uint8_t> out(lzma_stream_buffer_bound(data.size()));
  std::size_t pos = 0;
  lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos, out.size());
  if (ret != LZMA_OK) {
    return unexpected(IoError::make(ret == LZMA_MEM_ERROR ? IoErrorKind::OutOfMemory : IoErrorKind::Other,
                                    "LZMA header encoder failed (" + std::to_string(ret) + ")"));
  }
  out.resize(pos);
  // One byte packs pb, lp and lc as (2 * 5 + 0) * 9 + 3 = 93, and the dictionary size follows it
  // little-endian.
  props = {static_cast<std::uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc)};
  for (int i = 0; i < 4; ++i) props.push_back(static_cast<std::uint8_t>(opt.dict_size >> (8 * i)));
  return out;
}

}  // namespace

// The coders of one block, from the archive outwards.
struct SevenZWriter::Chain {
  explicit Chain(Writer& out) : pack(out) {}
  CountingSink pack;
  std::unique_ptr<AesEncryptWriter> aes;
  std::unique_ptr<codec::Lzma2Encoder> lzma2;
};

std::string block_name_list(const std::vector<BlockItem>& items) {
  std::string list;
  for (const auto& item : items) {
    list += item.entry.name;
    list += ';';
    // The limit is checked after appending, so with 100-byte names (101 bytes with ";") the list
    // stops after the sixth name, at 606 bytes.
    if (list.size() > kNameListLimit) break;
  }
  return list;
}

SevenZResult<std::unique_ptr<SevenZWriter>> SevenZWriter::open(Writer& out, StartHeaderSink patch_start) {
  std::unique_ptr<SevenZWriter> w(new SevenZWriter(out, std::move(patch_start)));
  // The start header's place, filled in by finish().
  std::uint8_t reserved[kStartHeaderSize] = {};
  // These bytes are not counted in written_, which measures offsets from the end of the start
  // header.
  auto r = write_all(out, reserved);
  if (!r) return unexpected(SevenZError::io_failure(std::move(r).error(), "Open archive"));
  return w;
}

SevenZResult<void> SevenZWriter::set_coders(const WriterCoders& coders) {
  coders_ = coders;
  // Any earlier key is dropped first, so a later call without a password turns encryption off, and
  // each call with a password draws a new salt.
  key_.reset();
  if (coders.password && !coders.password->empty()) {
    auto key = new_archive_key(*coders.password);
    if (!key) return unexpected(SevenZError::io_failure(std::move(key).error(), "AES key"));
    key_ = *key;
  }
  return {};
}

void SevenZWriter::push_entry(WriterEntry entry) { files_.push_back({std::move(entry), false}); }

IoResult<void> SevenZWriter::write_out(std::span<const std::uint8_t> data) {
  HZ_TRY(write_all(out_, data));
  written_ += data.size();
  return {};
}

IoResult<std::unique_ptr<SevenZWriter::Chain>> SevenZWriter::start_chain() {
  auto chain = std::make_unique<Chain>(out_);
  // The coders are stacked from the output inwards: LZMA2 writes into AES when there is a key, and
  // AES writes into the counting sink, so count sees the bytes as stored.
  Writer* target = &chain->pack;
  if (key_) {
    chain->aes = HZ_TRY(AesEncryptWriter::create(*key_, chain->pack));
    target = chain->aes.get();
  }
  chain->lzma2 = HZ_TRY(codec::Lzma2Encoder::create(coders_.lzma2, *target));
  return chain;
}

SevenZResult<void> SevenZWriter::push_block(std::vector<BlockItem>& items) {
  // The names are built before any entry is moved out, so every failure can still name the whole
  // block.
  const std::string names = block_name_list(items);
  auto fail = [&](IoError e, const char* context) {
    items.clear();
    return unexpected(SevenZError::io_failure(std::move(e), context + names));
  };
  std::unique_ptr<Chain> chain;
  WriterFolder folder;
  std::uint64_t total = 0;
  std::vector<WriterFile> block_files;
  try {
    std::vector<std::uint8_t> buf(kBlockReadSize);
    block_files.reserve(items.size());
    for (auto& item : items) {
      std::uint32_t crc = 0;
      std::uint64_t size = 0;
      while (true) {
        auto n = item.reader->read(buf);
        if (!n) return fail(std::move(n).error(), "Encode entries:");
        if (*n == 0) break;
        std::span<const std::uint8_t> piece(buf.data(), *n);
        // The chain is made at the first byte of data, so a block whose readers all give nothing
        // writes no folder and no coders.
        if (!chain) {
          auto started = start_chain();
          if (!started) return fail(std::move(started).error(), "Encode entries:");
          chain = std::move(*started);
        }
        auto w = chain->lzma2->write(piece);
        if (!w) return fail(std::move(w).error(), "Encode entries:");
        crc = codec::crc32_update(crc, piece);
        size += *n;
      }
      item.reader.reset();  // one source open at a time
      // Only files with data add a size and a CRC, in the same order their bytes went into the
      // stream.
      if (size > 0) {
        folder.sub_sizes.push_back(size);
        folder.sub_crcs.push_back(crc);
        total += size;
      }
      block_files.push_back({std::move(item.entry), size > 0});
    }
  } catch (const std::bad_alloc&) {
    return fail(IoError::make(IoErrorKind::OutOfMemory, "out of memory"), "Encode entries:");
  }
  if (chain) {
    // LZMA2 must finish first, because its last bytes still pass through AES; AES's finish then
    // pads the final block.
    auto done = chain->lzma2->finish();
    if (done && chain->aes) done = chain->aes->finish();
    if (!done) return fail(std::move(done).error(), "Encode entry:");
    folder.pack_size = chain->pack.count;
    if (chain->aes) {
      // The folder lists AES before LZMA2, with an unpack size for each: for AES it is the length
      // of the LZMA2 output, and for LZMA2 the total of the files.
      folder.coders.push_back({bytes_of(method::kAes256Sha256), chain->aes->props()});
      folder.unpack_sizes.push_back(chain->aes->plain_size());
    }
    folder.coders.push_back({bytes_of(method::kLzma2), {chain->lzma2->dict_prop()}});
    folder.unpack_sizes.push_back(total);
    // The packed bytes went through the sink straight to out_ rather than through write_out, so
    // written_ is advanced here.
    written_ += folder.pack_size;
    folders_.push_back(std::move(folder));
  }
  // The block's entries join files_ only once the whole block has succeeded.
  for (auto& f : block_files) files_.push_back(std::move(f));
  items.clear();
  return {};
}

IoResult<WriterFolder> SevenZWriter::pack_header(const std::vector<std::uint8_t>& header) {
  WriterFolder f;
  std::vector<std::uint8_t> props;
  std::vector<std::uint8_t> packed = HZ_TRY(lzma_pack(header, props));
  // The CRC covers the uncompressed header, which is what the last coder unpacks to.
  f.unpack_crc = codec::crc32_of(header);
  // The header is sealed only when there is a key and encrypt_header is set. AES then wraps the
  // LZMA bytes, and its zero padding makes pack_size a multiple of 16.
  if (key_ && coders_.encrypt_header) {
    std::vector<std::uint8_t> sealed;
    VectorWriter sink(sealed);
    auto aes = HZ_TRY(AesEncryptWriter::create(*key_, sink));
    HZ_TRY(write_all(*aes, packed));
    HZ_TRY(aes->finish());
    f.coders.push_back({bytes_of(method::kAes256Sha256), aes->props()});
    // AES unpacks to the length of the LZMA stream, before the zero padding.
    f.unpack_sizes.push_back(packed.size());
    packed = std::move(sealed);
  }
  f.coders.push_back({bytes_of(method::kLzma), std::move(props)});
  f.unpack_sizes.push_back(header.size());
  f.pack_size = packed.size();
  HZ_TRY(write_out(packed));
  return f;
}

IoResult<void> SevenZWriter::finish() {
  std::array<std::uint8_t, 32> start{};
  try {
    // With no entries, nothing follows the reserved bytes and the start header holds zero offset,
    // size and CRC.
    if (files_.empty()) {
      start = build_start_header(0, 0, 0);
    } else {
      const auto header = build_header(folders_, files_);
      WriterFolder packed = HZ_TRY(pack_header(header));
      // The packed header began where written_ stood before pack_header wrote it, so subtracting
      // its size gives its offset after the start header.
      const auto encoded = build_encoded_header(packed, written_ - packed.pack_size);
      // The encoded header goes right after the packed header, at this offset, and the start
      // header records its offset, size and CRC.
      const std::uint64_t next_offset = written_;
      HZ_TRY(write_out(encoded));
      start = build_start_header(next_offset, encoded.size(), codec::crc32_of(encoded));
    }
  } catch (const std::bad_alloc&) {
    return unexpected(IoError::make(IoErrorKind::OutOfMemory, "out of memory"));
  }
  // The flush comes before the patch so that every other byte is out before the start header is
  // written at the front.
  HZ_TRY(out_.flush());
  return patch_start_(start);
}

}  // namespace hz::sevenz
