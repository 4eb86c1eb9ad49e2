// The tar reader: entries in order with extended headers folded in, data and
// skipping, the end marker, damage, and failures of the input (the cancel
// failure above all) ending every loop at once.
#include "tar/tar_reader.h"

#include <gtest/gtest.h>

#include "streams/format_decoder.h"
#include "streams/format_encoder.h"
#include "tar_fixture.h"
#include "test_support.h"

namespace hz::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Seven entries in which each kind appears: a folder, a small file, a 154-byte path, a name in
// UTF-8 bytes, a symbolic link, a hard link and an empty file, with distinct times and modes so
// that a field taken from the wrong entry shows.
std::vector<FixtureEntry> sample_entries() {
  return {
      {"docs", 'd', "", 1600000000, 0755},
      {"docs/a.txt", 'f', "hello tar", 1600000001, 0644},
      {std::string("docs/") + std::string(140, 'n') + "/long.bin", 'f', std::string(3000, 'z'), 1600000002, 0600},
      {"docs/\xC3\xBC"
       "ber/gr\xC3\xBC\xC3\x9F"
       "e.txt",
       'f', "utf-8 name", 1600000003, 0644},
      {"docs/link", 'l', "a.txt", 1600000004, 0777},
      {"docs/hard", 'h', "docs/a.txt", 1600000005, 0644},
      {"empty.txt", 'f', "", 1600000006, 0444},
  };
}

// Each format writes the same entries differently, so every field must come back the same
// whichever headers the writer chose.
TEST(TarReader, ReadsEveryEntryWithExtendedHeadersFoldedIn) {
  const auto entries = sample_entries();
  for (int format :
       {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FORMAT_TAR_PAX_INTERCHANGE, ARCHIVE_FORMAT_TAR_GNUTAR}) {
    SCOPED_TRACE(format);
    // Whole reads, and reads of one to three bytes.
    for (std::size_t piece : {std::size_t{SIZE_MAX}, std::size_t{1}, std::size_t{3}}) {
      // A piece of SIZE_MAX lets the input hand over each request whole, while pieces of 1 or 3
      // bytes split headers and data at every offset.
      auto got = read_all(make_tar(entries, format), piece);
      ASSERT_TRUE(got.has_value()) << got.error().text();
      ASSERT_EQ(got->size(), entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& want = entries[i];
        const auto& e = (*got)[i].entry;
        SCOPED_TRACE(want.path);
        // A folder comes back with a trailing slash, so "docs" is expected as "docs/".
        EXPECT_EQ(e.path, want.type == 'd' ? want.path + "/" : want.path);
        EXPECT_EQ(e.mtime, want.mtime);
        EXPECT_EQ(e.mode, want.mode);
        switch (want.type) {
          case 'f':
            EXPECT_EQ(e.kind, TarEntryKind::File);
            // For the long entry this is 3000, the size from its header, checked against the bytes
            // read_all gathered.
            EXPECT_EQ(e.size, want.content.size());
            EXPECT_EQ((*got)[i].data, want.content);
            break;
          case 'd':
            EXPECT_EQ(e.kind, TarEntryKind::Directory);
            EXPECT_EQ(e.size, 0u);
            break;
          case 'l':
            EXPECT_EQ(e.kind, TarEntryKind::Symlink);
            EXPECT_EQ(e.link_target, want.content);
            // A symbolic link carries its target in the header and no data, so read_to_end gives
            // nothing.
            EXPECT_EQ((*got)[i].data, "");
            break;
          case 'h':
            EXPECT_EQ(e.kind, TarEntryKind::Hardlink);
            EXPECT_EQ(e.link_target, want.content);
            break;
        }
      }
    }
  }
}

// The reader must stay on entry boundaries however much of an entry's data the caller takes: some,
// none, or none after an explicit skip.
TEST(TarReader, SkipsUnreadDataAndStopsAtTheEndMarker) {
  Bytes tar = make_tar(sample_entries());
  // Whatever follows the end marker is not an entry.
  Bytes junk = random_bytes(5000);
  tar.insert(tar.end(), junk.begin(), junk.end());
  TarReader reader(std::make_unique<MemoryReader>(tar));
  std::vector<std::string> paths;
  for (int i = 0;; ++i) {
    auto e = reader.next();
    ASSERT_TRUE(e.has_value()) << e.error().text();
    if (!*e) break;
    paths.push_back((*e)->path);
    // Entry 1 is "docs/a.txt" with 9 bytes: 2 are read here, and next() must pass over the other 7
    // itself.
    if (i == 1) {
      std::uint8_t two[2];
      ASSERT_EQ(*reader.read(two), 2u);  // part of the data, the rest passed over
    }
    // Entry 2, the 3000-byte file, is skipped before any read.
    if (i == 2) {
      ASSERT_TRUE(reader.skip_data().has_value());
    }
  }
  EXPECT_EQ(paths.size(), sample_entries().size());
  // After the end, next() keeps answering the end.
  auto again = reader.next();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, nullptr);
}

// 0 bytes, two zero blocks of 512 (1024), and twenty zero blocks (10240) must all read as an
// archive with no entries.
TEST(TarReader, EmptyInputAndBareEndMarkerHoldNoEntries) {
  for (std::size_t n : {0, 1024, 10240}) {
    auto got = read_all(Bytes(n, 0));
    ASSERT_TRUE(got.has_value()) << n << ": " << got.error().text();
    EXPECT_TRUE(got->empty());
  }
}

TEST(TarReader, DamageIsAnInvalidDataFailureThatEndsTheReader) {
  Bytes tar = make_tar(sample_entries());
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes bad_checksum = tar;
  // A tar header's checksum field spans offsets 148 to 155 of its 512-byte block, so offset 150 of
  // block 3 lands inside it.
  bad_checksum[512 * 3 + 150] ^= 0x5A;  // inside a later header's checksum field
  std::vector<Case> cases = {
      {"not tar", text_bytes(2000)},
      {"cut inside data", Bytes(tar.begin(), tar.begin() + 512 * 4 + 100)},
      {"cut inside a header", Bytes(tar.begin(), tar.begin() + 512 * 2 + 100)},
      {"bad header checksum", bad_checksum},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TarReader reader(std::make_unique<MemoryReader>(c.bytes));
    // read_all stops at the first failure, so the failure checked is the one that ended the walk.
    auto got = read_all(reader);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, IoErrorKind::InvalidData);
    EXPECT_FALSE(got.error().text().empty());
    // The reader is done: the same failure again, no entries after it.
    auto again = reader.next();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), got.error().text());
  }
}

// PieceReader gives 700-byte pieces and fails at byte "at"; kind and text must match the failure
// given, and the input must never be read again once it has failed.
TEST(TarReader, InputFailuresPassUnchangedAndAreNeverRetried) {
  Bytes tar = make_tar(sample_entries());
  const IoError failures[] = {IoError::cancelled(), IoError::from_errno(EIO)};
  // Fail while the first header is read, inside data, and between entries.
  for (std::size_t at : {std::size_t{0}, std::size_t{100}, std::size_t{512 * 2 + 7}, std::size_t{512 * 5}}) {
    for (const IoError& f : failures) {
      SCOPED_TRACE(std::to_string(at) + " " + f.text());
      auto* input = new PieceReader(tar, 700, at, f);
      TarReader reader{std::unique_ptr<Reader>(input)};
      auto got = read_all(reader);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, f.kind);
      EXPECT_EQ(got.error().text(), f.text());
      EXPECT_EQ(reader.next().error().kind, f.kind);
      // skip_data repeats the same failure as next(), so neither path goes back to the input.
      EXPECT_EQ(reader.skip_data().error().kind, f.kind);
      EXPECT_EQ(input->reads_after_failure, 0);
    }
  }
}

// An Interrupted failure is not an end: the reader must ask again and lose no bytes.
TEST(TarReader, InterruptedReadsAreTriedAgain) {
  class Interrupting final : public Reader {
   public:
    explicit Interrupting(Bytes d) : inner_(std::move(d)) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
      // Calls 1, 3, 5 and so on fail and the even calls read, so every request succeeds only on
      // its second try.
      if (++calls_ % 2 == 1) return unexpected(IoError::make(IoErrorKind::Interrupted, "interrupted"));
      return inner_.read(buf);
    }

   private:
    MemoryReader inner_;
    int calls_ = 0;
  };
  TarReader reader(std::make_unique<Interrupting>(make_tar(sample_entries())));
  auto got = read_all(reader);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->size(), sample_entries().size());
}

TEST(TarReader, DamagedBytesAnywhereGiveEntriesOrAFailureNeverACrash) {
  const Bytes tar = make_tar(sample_entries(), ARCHIVE_FORMAT_TAR_GNUTAR);
  std::uint32_t seed = 12345;
  // A fixed seed and a linear congruential step make all 300 rounds repeat the same way on every
  // run.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    Bytes bad = tar;
    // Round 0 changes 1 byte and round 7 changes 8, then the count starts again at 1; each new
    // value is the top 8 bits of a step.
    for (int k = 0; k < 1 + round % 8; ++k) bad[next() % bad.size()] = static_cast<std::uint8_t>(next() >> 24);
    TarReader reader(std::make_unique<MemoryReader>(bad));
    auto got = read_all(reader);
    // Damage may still give entries, so only a failure is checked, and it must say something.
    if (!got) {
      EXPECT_FALSE(got.error().text().empty());
    }
  }
}

// Compressed tar is read through the stream decoder for each format, first whole in 3-byte pieces,
// then cut short.
TEST(TarReader, ReadsThroughTheStreamDecodersAndPassesTheirFailuresOn) {
  const Bytes tar = make_tar(sample_entries());
  struct Case {
    ArchiveFormat format;
    const char* cut_text;  // the decoder's text for a stream cut short
  };
  const Case cases[] = {{ArchiveFormat::TarGz, "incomplete deflate stream"},
                        {ArchiveFormat::TarXz, "premature eof"},
                        {ArchiveFormat::TarZst, "incomplete frame"},
                        {ArchiveFormat::TarBz2, "decompression not finished but EOF reached"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(format_name(c.format));
    Bytes packed;
    auto enc = streams::make_stream_encoder(std::make_unique<VectorWriter>(packed), c.format, 5, 2);
    ASSERT_TRUE(enc.has_value());
    ASSERT_TRUE(write_all(**enc, tar).has_value());
    ASSERT_TRUE((*enc)->finish().has_value());

    auto decoded = streams::open_stream_decoder(c.format, std::make_unique<PieceReader>(packed, 3));
    ASSERT_TRUE(decoded.has_value());
    TarReader whole(std::move(*decoded));
    auto got = read_all(whole);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->size(), sample_entries().size());

    // Two thirds of the packed size, e.g. 600 of 900 bytes, so the decoder meets the end of input
    // part way through.
    Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() * 2 / 3));
    auto cut_decoded = streams::open_stream_decoder(c.format, std::make_unique<MemoryReader>(cut));
    ASSERT_TRUE(cut_decoded.has_value());
    TarReader broken(std::move(*cut_decoded));
    auto failed = read_all(broken);
    ASSERT_FALSE(failed.has_value());
    // The decoder's own text comes through the tar reader unchanged.
    EXPECT_EQ(failed.error().text(), c.cut_text);
  }
}

}  // namespace
}  // namespace hz::test
