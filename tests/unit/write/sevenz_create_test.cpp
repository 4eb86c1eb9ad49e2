// The 7z branch of archive creation: its settings, its blocks, and archives
// written from real files (checked by 7zz where it is installed).
#include "write/sevenz_create.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

#include "io/file.h"
#include "sevenz/archive.h"
#include "test_support.h"

namespace hz {
namespace {

using test::TempDir;
constexpr std::uint64_t MiB = 1 << 20;

// Builds options for the 7z format with a given level and thread count. As the plan cases show, 0
// threads means all processors.
CompressOptions seven(std::uint32_t level, std::uint32_t threads) {
  CompressOptions o;
  o.format = ArchiveFormat::SevenZ;
  o.level = level;
  o.threads = threads;
  return o;
}

// Each case feeds plan_7z the options, the total input size, the processor count (absent when
// unknown) and the chunk environment value. It then pins down the preset, worker count,
// multi-threading, both chunk sizes and the solid block size.
TEST(SevenZPlan, ThreadsChunksAndBlocks) {
  struct Case {
    const char* label;
    CompressOptions options;
    std::uint64_t input;
    std::optional<unsigned> processors;
    std::optional<std::string_view> env;
    std::uint32_t preset, workers;
    bool multi;
    std::uint64_t chunk, coder_chunk, block;
  };
  auto with_block = [](CompressOptions o, std::uint32_t mb) {
    o.solid_block_mb = mb;
    return o;
  };
  // Levels map to presets 1→1, 5→7, 7→8 and 9→9, with 0 and 42 clamped to 1 and 9. Multi-threading
  // needs more than 32 MiB of input and more than one worker, and coder_chunk is 0 whenever the
  // plan stays on one thread. Without solid_block_mb, each expected block is workers times chunk,
  // raised to at least 256 MiB and capped at 2048 MiB. For example, 8×64 MiB gives 512, 4×32 gives
  // 256 and 2×2000 caps at 2048. An explicit solid_block_mb replaces this, with 0 read as 1 MiB
  // and 3000 kept.
  const Case cases[] = {
      {"20 MiB, 8 threads, level 5", seven(5, 8), 20 * MiB, 32, {}, 7, 8, false, 32 * MiB, 0, 256 * MiB},
      {"1 GiB, all of 32 processors, level 9",
       seven(9, 0),
       1024 * MiB,
       32,
       {},
       9,
       8,
       true,
       64 * MiB,
       64 * MiB,
       512 * MiB},
      {"1 GiB, all of 32 processors, level 5",
       seven(5, 0),
       1024 * MiB,
       32,
       {},
       7,
       16,
       true,
       64 * MiB,
       64 * MiB,
       1024 * MiB},
      {"100 MiB, 4 threads, level 7", seven(7, 4), 100 * MiB, 32, {}, 8, 4, true, 32 * MiB, 32 * MiB, 256 * MiB},
      {"chunk variable below the dictionary", seven(9, 8), 1024 * MiB, 32, "16", 9, 8, true, 16 * MiB, 64 * MiB,
       256 * MiB},
      {"chunk variable with a plus", seven(1, 2), 100 * MiB, 2, "+2000", 1, 2, true, 2000 * MiB, 2000 * MiB,
       2048 * MiB},
      {"chunk variable 0", seven(1, 2), 100 * MiB, 2, "0", 1, 2, true, 0, 1 * MiB, 256 * MiB},
      {"chunk variable not a number", seven(5, 8), 1024 * MiB, 8, "abc", 7, 8, true, 64 * MiB, 64 * MiB, 512 * MiB},
      {"exactly 32 MiB stays on one thread", seven(5, 8), 32 * MiB, 8, {}, 7, 8, false, 32 * MiB, 0, 256 * MiB},
      {"one requested thread", seven(5, 1), 1024 * MiB, 8, {}, 7, 1, false, 64 * MiB, 0, 256 * MiB},
      {"unknown processor count means 4",
       seven(5, 0),
       1024 * MiB,
       std::nullopt,
       {},
       7,
       4,
       true,
       64 * MiB,
       64 * MiB,
       256 * MiB},
      {"level 0 is level 1", seven(0, 2), 0, 2, {}, 1, 2, false, 32 * MiB, 0, 256 * MiB},
      {"level 42 is level 9", seven(42, 64), 0, 2, {}, 9, 8, false, 32 * MiB, 0, 256 * MiB},
      {"solid block 0 is 1 MiB", with_block(seven(5, 8), 0), 0, 8, {}, 7, 8, false, 32 * MiB, 0, 1 * MiB},
      {"solid block 3000 MiB", with_block(seven(5, 8), 3000), 0, 8, {}, 7, 8, false, 32 * MiB, 0, 3000 * MiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto p = plan_7z(c.options, c.input, c.processors, c.env);
    EXPECT_EQ(p.preset, c.preset);
    EXPECT_EQ(p.workers, c.workers);
    EXPECT_EQ(p.multi_threaded, c.multi);
    EXPECT_EQ(p.chunk, c.chunk);
    EXPECT_EQ(p.coder_chunk, c.coder_chunk);
    EXPECT_EQ(p.block_size, c.block);
    auto coders = p.coders(c.options);
    // The LZMA2 coder gets every worker only when the plan is multi-threaded, and exactly one
    // otherwise.
    EXPECT_EQ(coders.lzma2.workers, c.multi ? c.workers : 1u);
    EXPECT_EQ(coders.lzma2.preset, c.preset);
  }
}

TEST(SevenZPlan, ChunkVariableSyntax) {
  // Accepted: decimal digits with at most one leading '+', leading zeros allowed, up to
  // UINT64_MAX. Rejected: empty text, a bare or doubled '+', a minus, spaces on either side,
  // exponents, letters, and anything past UINT64_MAX.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"16", 16},
      {"+2000", 2000},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"abc", std::nullopt},
      {"-1", std::nullopt},
      {"12 ", std::nullopt},
      {" 12", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_chunk_mb(text), want) << "'" << text << "'";
  // A huge value saturates instead of wrapping.
  EXPECT_EQ(plan_7z(seven(5, 8), 0, 8, "18446744073709551615").block_size, 2048 * MiB);
}

TEST(SevenZPlan, PasswordAndHiddenNames) {
  auto o = seven(5, 1);
  o.encrypt_names = true;
  auto p = plan_7z(o, 0, 1, {});
  // encrypt_names alone does nothing without a password, and an empty password also leaves the
  // archive unencrypted. With "pw", encryption is on, and header encryption then follows
  // encrypt_names.
  EXPECT_FALSE(p.encrypt);
  EXPECT_FALSE(p.encrypt_names);
  EXPECT_FALSE(p.coders(o).password);
  o.password = "";
  EXPECT_FALSE(plan_7z(o, 0, 1, {}).encrypt);
  o.password = "pw";
  p = plan_7z(o, 0, 1, {});
  EXPECT_TRUE(p.encrypt && p.encrypt_names);
  EXPECT_TRUE(p.coders(o).encrypt_header);
  o.encrypt_names = false;
  EXPECT_FALSE(plan_7z(o, 0, 1, {}).coders(o).encrypt_header);
}

// These build entries whose path equals the stored name; tests that read real files overwrite path
// afterwards.
SourceEntry file(std::string name, std::uint64_t size) { return {name, name, size, false}; }
SourceEntry folder(std::string name) { return {name, name, 0, true}; }

TEST(SevenZPlan, BlocksFollowEntryOrderUpToTheBlockSize) {
  using Blocks = std::vector<std::vector<std::size_t>>;
  const std::uint64_t KiB = 1024;
  // Trace of the first case: 600 KiB + 600 KiB exceeds 1 MiB, so b starts a new block, and b + c
  // is 900 KiB, which fits. A file larger than the block size still gets a block to itself.
  // Folders get no index, a zero-byte file does, and 10 + 0 + (MiB − 10) reaching the size exactly
  // stays one block. A file of UINT64_MAX bytes does not wrap the running sum and let b join it.
  EXPECT_EQ(plan_7z_blocks({file("a", 600 * KiB), file("b", 600 * KiB), file("c", 300 * KiB)}, MiB),
            (Blocks{{0}, {1, 2}}));
  EXPECT_EQ(plan_7z_blocks({file("a", 300 * MiB), file("b", 300 * MiB)}, 256 * MiB), (Blocks{{0}, {1}}));
  EXPECT_EQ(plan_7z_blocks({folder("d"), file("d/a", 10), folder("d/e"), file("d/e/b", 0), file("c", MiB - 10)}, MiB),
            (Blocks{{1, 3, 4}}));
  EXPECT_EQ(plan_7z_blocks({folder("d"), folder("d/e")}, MiB), Blocks{});
  EXPECT_EQ(plan_7z_blocks({file("a", UINT64_MAX), file("b", 5)}, 2048 * MiB), (Blocks{{0}, {1}}));
}

// Writes `entries` into path as the 7z branch does.
ArchiveResult<void> create(const SourceList& entries, const CompressOptions& options, const ProgressRef& progress,
                           const std::filesystem::path& path) {
  auto file = FileWriter::create(path);
  // A failure to create the output file is turned into an ArchiveError before write_7z_archive is
  // reached.
  if (!file) return unexpected(error_from_io(file.error()));
  BufferedWriter out(std::move(*file), 1 << 20);
  return write_7z_archive(entries, options, progress, out);
}

// Every entry read back by our reader: names in stored order, file bytes
// equal to the sources on disk.
void expect_our_reader_gives_back(const std::filesystem::path& archive, const SourceList& entries,
                                  const std::string& password = "") {
  auto file = FileReader::open(archive);
  ASSERT_TRUE(file);
  auto opened = sevenz::Archive::open(**file, password);
  ASSERT_TRUE(opened) << opened.error().text();
  std::map<std::string, std::vector<std::uint8_t>> got;
  // Every entry, folders included, must reach this callback, since the number of names collected
  // is compared with entries; got[e.name] creates the slot before reading.
  auto ran = opened->run(**file, [&](const sevenz::Entry& e, Reader& data) -> sevenz::SevenZResult<sevenz::RunAnswer> {
    auto r = read_to_end(data, got[e.name]);
    if (!r) return unexpected(sevenz::SevenZError::io_failure(r.error(), e.name));
    return sevenz::RunAnswer::Continue;
  });
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(got.size(), entries.size());
  for (const auto& e : entries) {
    ASSERT_TRUE(got.count(e.name)) << e.name;
    if (!e.is_dir) {
      EXPECT_EQ(got[e.name], test::read_bytes(e.path)) << e.name;
    }
  }
}

class SevenZCreate : public ::testing::Test {
 protected:
  // Checks with 7zz run only where the tool is installed, as found here.
  void SetUp() override { have_7zz = test::have_tool("7zz"); }
  std::string sevenzz(const std::string& args) {
    // Input comes from /dev/null, so 7zz cannot wait for an answer such as a password; the exit
    // status is kept in last_status for the caller.
    auto r = test::run("7zz " + args + " </dev/null");
    last_status = r.status;
    return r.output;
  }
  TempDir dir;
  bool have_7zz = false;
  int last_status = 0;
};

TEST_F(SevenZCreate, FoldersFirstThenFilesAndTheirBytes) {
  auto src = dir / "site";
  test::write_bytes(src / "a.txt", test::text_bytes(700'000, 1));
  test::write_bytes(src / "img/logo.bin", test::random_bytes(500'000, 2));
  test::write_bytes(src / "zero", {});
  std::filesystem::create_directories(src / "empty");
  const SourceList entries = {folder("site"),       file("site/a.txt", 700'000),
                              folder("site/img"),   file("site/img/logo.bin", 500'000),
                              file("site/zero", 0), folder("site/empty")};
  // Names stay relative for the archive, while path points at the real files in the temporary
  // folder.
  SourceList on_disk = entries;
  for (auto& e : on_disk) e.path = dir.path() / e.name;

  struct Case {
    const char* label;
    std::optional<std::string> password;
    bool hide;
    std::optional<std::uint32_t> block_mb;
  };
  const Case cases[] = {{"plain", std::nullopt, false, std::nullopt},
                        {"one block a file", std::nullopt, false, 0},
                        {"password", "pw", false, std::nullopt},
                        {"hidden names", "pw", true, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto options = seven(3, 2);
    options.password = c.password;
    options.encrypt_names = c.hide;
    options.solid_block_mb = c.block_mb;
    auto progress = new_progress();
    auto archive = dir / "out.7z";
    ASSERT_TRUE(create(on_disk, options, progress, archive));
    // The total is 700000 + 500000 + 0 file bytes; folders add nothing.
    EXPECT_EQ(progress->done.load(), 1'200'000u);
    expect_our_reader_gives_back(archive, on_disk, c.password.value_or(""));
    if (!have_7zz) continue;
    std::string pw = c.password ? " -p" + *c.password : "";
    std::string slt = sevenzz("l -slt" + pw + " " + test::sh_quote(archive.string()));
    ASSERT_EQ(last_status, 0) << slt;
    // Folders come before every file.
    std::vector<std::string> order;
    // Collects every "Path = " value of the technical listing; 8 is the length of "\nPath = ". The
    // listing starts with the archive's own path, which is why it is the first expected name.
    for (std::size_t at = slt.find("\nPath = "); at != std::string::npos; at = slt.find("\nPath = ", at + 1)) {
      order.push_back(slt.substr(at + 8, slt.find('\n', at + 8) - at - 8));
    }
    const std::vector<std::string> want = {archive.string(),    "site",     "site/img", "site/empty", "site/a.txt",
                                           "site/img/logo.bin", "site/zero"};
    EXPECT_EQ(order, want);
    // With 1 MiB blocks, a.txt (700000) and logo.bin (500000) together exceed 1048576 bytes, so
    // the files need two blocks; the default size keeps them in one.
    EXPECT_NE(slt.find(c.block_mb ? "Blocks = 2" : "Blocks = 1"), std::string::npos) << slt;
    auto out = dir / c.label;
    sevenzz("x -y" + pw + " -o" + test::sh_quote(out.string()) + " " + test::sh_quote(archive.string()));
    ASSERT_EQ(last_status, 0);
    EXPECT_EQ(test::read_bytes(out / "site/a.txt"), test::read_bytes(src / "a.txt"));
    EXPECT_EQ(test::read_bytes(out / "site/img/logo.bin"), test::read_bytes(src / "img/logo.bin"));
    EXPECT_TRUE(std::filesystem::is_regular_file(out / "site/zero"));
    EXPECT_TRUE(std::filesystem::is_directory(out / "site/empty"));
    if (c.hide) {
      // Listing an archive with hidden names without the password must fail and show no file name.
      std::string without = sevenzz("l " + test::sh_quote(archive.string()));
      EXPECT_NE(last_status, 0);
      EXPECT_EQ(without.find("a.txt"), std::string::npos) << without;
    }
  }
}

TEST_F(SevenZCreate, ManyThreadsOverTheThresholdAndFilesLargerThanBlocks) {
  // 39 MiB on 8 threads at level 1: the big file's block is cut into pieces
  // of 32 MiB. Every file is larger than the 1 MiB blocks.
  test::write_bytes(dir / "big.txt", test::text_bytes(36 * MiB, 7));
  test::write_bytes(dir / "mid.bin", test::random_bytes(3 * MiB, 8));
  test::write_bytes(dir / "small.txt", test::text_bytes(1000, 9));
  SourceList entries = {file("big.txt", 36 * MiB), file("mid.bin", 3 * MiB), file("small.txt", 1000)};
  for (auto& e : entries) e.path = dir.path() / e.name;
  auto options = seven(1, 8);
  options.solid_block_mb = 1;
  // The planned input is 39 MiB plus 1000 bytes, over the threshold, so the multi-threaded path is
  // certain.
  ASSERT_TRUE(plan_7z(options, 39 * MiB + 1000, 8, {}).multi_threaded);
  auto archive = dir / "mt.7z";
  ASSERT_TRUE(create(entries, options, new_progress(), archive));
  expect_our_reader_gives_back(archive, entries);
  if (!have_7zz) return;
  auto out = dir / "mt";
  std::string x = sevenzz("x -y -o" + test::sh_quote(out.string()) + " " + test::sh_quote(archive.string()));
  ASSERT_EQ(last_status, 0) << x;
  // With 1 MiB blocks each file gets its own block: big and mid each exceed the size, and small
  // cannot join mid.
  EXPECT_NE(x.find("Blocks = 3"), std::string::npos) << x;
  for (const auto& e : entries) EXPECT_EQ(test::read_bytes(out / e.name), test::read_bytes(e.path)) << e.name;
}

TEST_F(SevenZCreate, AnEmptyListGivesAnEmptyArchive) {
  auto archive = dir / "empty.7z";
  ASSERT_TRUE(create({}, seven(5, 0), new_progress(), archive));
  // With no entries, only the fixed 32-byte start header of the 7z format is written.
  EXPECT_EQ(std::filesystem::file_size(archive), 32u);
  if (have_7zz) {
    sevenzz("t " + test::sh_quote(archive.string()));
    EXPECT_EQ(last_status, 0);
  }
}

TEST_F(SevenZCreate, FailuresNameTheBlock) {
  test::write_text(dir / "here.txt", "present");
  // gone.txt is listed but never written, so opening it fails inside the single block both files
  // share.
  SourceList entries = {file("here.txt", 7), file("gone.txt", 3)};
  for (auto& e : entries) e.path = dir.path() / e.name;
  auto r = create(entries, seven(5, 1), new_progress(), dir / "f.7z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ArchiveErrorKind::Other);
  // The detail names every entry of the failing block, each followed by ';', along with the
  // underlying not-found error.
  EXPECT_NE(r.error().detail.find("Encode entries:here.txt;gone.txt;"), std::string::npos) << r.error().detail;
  EXPECT_NE(r.error().detail.find("NotFound"), std::string::npos) << r.error().detail;
}

TEST_F(SevenZCreate, CancelBeforeAndDuringABlock) {
  test::write_bytes(dir / "a.txt", test::text_bytes(100'000));
  SourceList entries = {file("a.txt", 100'000)};
  entries[0].path = dir / "a.txt";
  auto progress = new_progress();
  progress->cancel = true;
  auto r = create(entries, seven(5, 1), progress, dir / "c.7z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ArchiveError::cancelled());
  // With cancel set before the call, not one byte is read.
  EXPECT_EQ(progress->done.load(), 0u);

  // A pipe as the second file: the cancel is set once the block has opened
  // the pipe, so the block stops before the pipe's end. While the block is
  // written, the current item is its first file. The block may see the flag
  // before it reads the data and close the pipe first: the write then fails
  // with EPIPE, and SIGPIPE is ignored meanwhile so that it does not end the
  // test.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  // The previous SIGPIPE handler is saved in before and restored after the feeder is joined.
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  auto fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  progress = new_progress();
  // The pipe's declared size is 50000, but the feeder writes only 20000 bytes and closes.
  entries.push_back({fifo, "pipe", 50'000, false});
  entries.push_back(file("later.txt", 0));
  // later.txt reads a.txt's bytes under another name.
  entries.back().path = dir / "a.txt";
  std::string current_during_block;
  std::thread feeder([&] {
    // The feeder takes the progress snapshot and raises cancel only after this open returns.
    int fd = open(fifo.c_str(), O_WRONLY);  // returns once the block opens the pipe
    current_during_block = progress_snapshot(*progress).current;
    progress->cancel = true;
    auto bytes = test::text_bytes(20'000);
    auto written = write(fd, bytes.data(), bytes.size());
    int error = errno;
    EXPECT_TRUE(written == 20'000 || (written < 0 && error == EPIPE)) << written << " " << error;
    close(fd);
  });
  auto options = seven(5, 1);
  options.solid_block_mb = 0;  // a.txt + pipe, then later.txt
  r = create(entries, options, progress, dir / "c2.7z");
  // Joining first means the feeder's write cannot run after the default SIGPIPE handler is back.
  feeder.join();
  sigaction(SIGPIPE, &before, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ArchiveError::cancelled());
  // The snapshot, taken once the block had opened the pipe, names a.txt, the block's first file,
  // not the pipe being read.
  EXPECT_EQ(current_during_block, "a.txt");
}

TEST_F(SevenZCreate, CurrentItemIsTheFirstFileOfEachBlock) {
  test::write_text(dir / "a.txt", "a");
  test::write_text(dir / "b.txt", "b");
  test::write_text(dir / "c.txt", "c");
  // Blocks {a.txt, b.txt} and {c.txt}: the last block's first name remains.
  SourceList entries = {file("a.txt", 600 * 1024), file("b.txt", 300 * 1024), file("c.txt", 600 * 1024)};
  // Blocks are planned from declared sizes: 600 KiB + 300 KiB fit one 1 MiB block and c.txt starts
  // a second, although each file on disk holds one byte.
  for (auto& e : entries) e.path = dir.path() / e.name;
  auto options = seven(5, 1);
  options.solid_block_mb = 1;
  auto progress = new_progress();
  ASSERT_TRUE(create(entries, options, progress, dir / "ci.7z"));
  EXPECT_EQ(progress_snapshot(*progress).current, "c.txt");
  // done counts the three bytes actually read, not the declared sizes.
  EXPECT_EQ(progress->done.load(), 3u);
  if (have_7zz) {
    std::string t = sevenzz("t " + test::sh_quote((dir / "ci.7z").string()));
    EXPECT_NE(t.find("Blocks = 2"), std::string::npos) << t;
  }
}

// A budget that holds a single piece runs the pieces one after another and
// writes the same archive, byte for byte, as the default budget.
TEST_F(SevenZCreate, MemoryBudgetKeepsTheArchiveBytes) {
  test::write_bytes(dir / "a.txt", test::text_bytes(30 * MiB, 3));
  test::write_bytes(dir / "b.bin", test::random_bytes(5 * MiB, 4));
  SourceList entries = {file("a.txt", 30 * MiB), file("b.bin", 5 * MiB)};
  // The archive keeps access times: a first read sets them, so that both
  // archives see the same ones.
  for (auto& e : entries) {
    e.path = dir.path() / e.name;
    test::read_bytes(e.path);
  }
  const auto options = seven(1, 4);
  // 35 MiB at level 1 on four threads is multi-threaded, so the data is cut into pieces that the
  // budget has to schedule.
  ASSERT_TRUE(plan_7z(options, 35 * MiB, 4, {}).multi_threaded);
  ASSERT_TRUE(create(entries, options, new_progress(), dir / "default.7z"));
  override_7z_memory_budget(1);
  auto small = create(entries, options, new_progress(), dir / "small.7z");
  // The override is reset before the result is checked, so a failing ASSERT cannot leave the small
  // budget in place for later tests.
  override_7z_memory_budget(std::nullopt);
  ASSERT_TRUE(small);
  EXPECT_EQ(test::read_bytes(dir / "small.7z"), test::read_bytes(dir / "default.7z"));
  expect_our_reader_gives_back(dir / "small.7z", entries);
}

}  // namespace
}  // namespace hz
