// The archive commands end to end, over archives the real tools make.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver.h"
#include "test_support.h"

namespace hz::test {
namespace {

// docs/a.txt, docs/b.txt and top.txt in a tree, zipped as `name`.
std::string make_zip(const TempDir& dir, const std::string& name, const std::string& extra_flags = "") {
  fs::create_directories(dir / "tree/docs");
  write_text(dir / "tree/docs/a.txt", "alpha alpha alpha\n");
  write_text(dir / "tree/docs/b.txt", "beta\n");
  write_text(dir / "tree/top.txt", std::string(300, 't'));
  std::string archive = (dir / name).string();
  // Runs zip from inside the tree so that the stored paths are relative: docs/, docs/a.txt,
  // docs/b.txt and top.txt. Any extra flags, such as -0 for stored, go before the archive name.
  auto r = run("cd " + sh_quote((dir / "tree").string()) + " && zip -q -r " + extra_flags + " " + sh_quote(archive) +
               " docs top.txt");
  // EXPECT rather than ASSERT, so the path is still returned when zip fails.
  EXPECT_EQ(r.status, 0) << r.output;
  return archive;
}

// Returns the offset of the first match, or string::npos when there is none.
std::size_t find_bytes(const std::vector<std::uint8_t>& hay, const std::string& needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

TEST(InvokeArchive, ListPreviewAndDestinations) {
  if (!have_tool("zip")) GTEST_SKIP() << "zip missing";
  Driver d;
  TempDir dir;
  std::string archive = make_zip(dir, "pack.zip");
  json listed = d.call("list_archive", {{"path", archive}, {"password", nullptr}});
  ASSERT_TRUE(listed.contains("ok")) << listed;
  // raw returns the reply text, so the key order and the entry order can be checked literally.
  std::string line = d.raw("list_archive", {{"path", archive}});
  // Declared key order; entries in the archive's own order (the folder first).
  EXPECT_EQ(line.find(R"({"ok":{"format":"zip","entries":[{"path":"docs","size":0,"packed":0,"is_dir":true,)"
                      R"("encrypted":false},{"path":"docs/)"),
            0u)
      << line;
  // 18 is the length of "alpha alpha alpha\n".
  EXPECT_NE(line.find(R"({"path":"docs/a.txt","size":18,"packed":)"), std::string::npos) << line;
  EXPECT_NE(
      line.find(R"(],"encrypted":false,"solid":false,"archive_size":)" + std::to_string(fs::file_size(archive)) + "}}"),
      std::string::npos)
      << line;

  json bytes = d.call("preview_entry", {{"path", archive}, {"entry", "docs/a.txt"}});
  ASSERT_TRUE(bytes.contains("bytes")) << bytes;
  // The preview comes back base64-encoded.
  auto decoded = base64_decode(bytes["bytes"]);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "alpha alpha alpha\n");
  json missing = d.err("preview_entry", {{"path", archive}, {"entry", "nope.txt"}});
  EXPECT_EQ(missing["code"], "other");
  // A plain text file gives an error; only its shape is checked, not its code.
  json not_archive = d.err("list_archive", {{"path", (dir / "tree/top.txt").string()}});
  EXPECT_TRUE(not_archive.is_object());
  EXPECT_EQ(d.err("list_archive", {{"path", (dir / "gone.zip").string()}})["code"], "io");

  // docs/ and top.txt: spread, two entries at least.
  std::string here = dir.path().string();
  // With more than one top-level entry, smart is the same as folder: a subfolder named after the
  // archive without its extension.
  EXPECT_EQ(d.raw("smart_destination", {{"path", archive}}),
            R"({"ok":{"folder":")" + here + R"(/pack","here":")" + here + R"(","smart":")" + here + R"(/pack"}})");
}

TEST(InvokeArchive, PasswordKeyIsCaseSensitive) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz missing";
  Driver d;
  TempDir dir;
  write_text(dir / "secret.txt", "hidden");
  std::string archive = (dir / "locked.7z").string();
  ASSERT_EQ(run("7zz a -bd -mhe=on -psesame " + sh_quote(archive) + " " + sh_quote((dir / "secret.txt").string()) +
                " >/dev/null")
                .status,
            0);
  // The key "Password" with a capital P is not read as the password, so the call acts as if none
  // were given.
  json none = d.call("list_archive", {{"path", archive}, {"Password", "sesame"}});
  ASSERT_TRUE(none.contains("err")) << none;
  EXPECT_EQ(none["err"]["code"], "need-password");
  EXPECT_EQ(d.err("list_archive", {{"path", archive}, {"password", nullptr}})["code"], "need-password");
  // Headers are encrypted (-mhe=on), so even listing needs the right password.
  EXPECT_EQ(d.err("list_archive", {{"path", archive}, {"password", "wrong"}})["code"], "wrong-password");
  json ok = d.ok("list_archive", {{"path", archive}, {"password", "sesame"}});
  EXPECT_EQ(ok["format"], "7z");
  EXPECT_EQ(ok["encrypted"], true);
}

TEST(InvokeArchive, ExtractAndTestJobs) {
  if (!have_tool("zip")) GTEST_SKIP() << "zip missing";
  Driver d;
  TempDir dir;
  std::string archive = make_zip(dir, "stored.zip", "-0");
  std::string dest = (dir / "out").string();
  json done = d.wait(d.ok("start_extract", {{"path", archive}, {"dest", dest}, {"options", json::object()}}));
  ASSERT_EQ(done["state"], "done") << done;
  EXPECT_EQ(done["result"], json({{"dest", dest}, {"failed", json::array()}}));
  EXPECT_EQ(read_text(dir / "out/docs/b.txt"), "beta\n");

  json tested = d.wait(d.ok("start_test", {{"path", archive}}));
  ASSERT_EQ(tested["state"], "done") << tested;
  // Three files; the docs folder is not counted.
  EXPECT_EQ(tested["result"], json({{"bad", json::array()}, {"ok", 3}}));  // folders do not count

  // Damage the stored data of a.txt: its checksum no longer matches.
  auto bytes = read_bytes(archive);
  // The zip was stored with -0, so the plain text appears in the archive bytes, and changing one
  // byte breaks that entry's CRC.
  auto at = find_bytes(bytes, "alpha alpha");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  std::string damaged = (dir / "damaged.zip").string();
  write_bytes(damaged, bytes);

  json stop =
      d.wait(d.ok("start_extract", {{"path", damaged}, {"dest", (dir / "o1").string()}, {"options", json::object()}}));
  // With empty options, the damaged entry fails the whole job.
  EXPECT_EQ(stop["state"], "failed");
  EXPECT_EQ(stop["message"], "Some data is damaged (checksum mismatch)");
  // The array form of options; with these values the job finishes and lists the damaged entry
  // under failed.
  json go_on = d.wait(
      d.ok("start_extract",
           {{"path", damaged}, {"dest", (dir / "o2").string()}, {"options", {nullptr, nullptr, "replace", true}}}));
  ASSERT_EQ(go_on["state"], "done") << go_on;
  ASSERT_EQ(go_on["result"]["failed"].size(), 1u);
  EXPECT_TRUE(go_on["result"]["failed"][0][0].is_string());  // the engine's name or label for it
  // The undamaged entries are still written in full.
  EXPECT_EQ(read_text(dir / "o2/top.txt"), std::string(300, 't'));

  json bad = d.wait(d.ok("start_test", {{"path", damaged}, {"password", nullptr}}));
  ASSERT_EQ(bad["state"], "done") << bad;
  // Of the three files, two pass and a.txt is reported bad.
  EXPECT_EQ(bad["result"]["ok"], 2);
  ASSERT_EQ(bad["result"]["bad"].size(), 1u);
  EXPECT_TRUE(bad["result"]["bad"][0][1].is_string());
}

TEST(InvokeArchive, CompressWholeAndSplit) {
  Driver d;
  TempDir dir;
  std::string source = (dir / "noise.bin").string();
  write_bytes(source, random_bytes(3'000'000, 9));
  write_text(dir / "small.txt", "small");

  // Small enough: stays whole.
  std::string whole = (dir / "whole.zip").string();
  json req = {
      {"sources", {(dir / "small.txt").string()}}, {"dest", whole}, {"options", {{"format", "zip"}}}, {"split_mb", 1}};
  json small = d.wait(d.ok("start_compress", {{"req", req}}));
  ASSERT_EQ(small["state"], "done") << small;
  EXPECT_EQ(small["result"]["parts"], json::array());
  // The five bytes of "small".
  EXPECT_EQ(small["result"]["original"], 5);
  EXPECT_EQ(small["result"]["size"], fs::file_size(whole));

  // Random data does not shrink: the archive passes 2 MiB and is cut in three.
  std::string dest = (dir / "split.zip").string();
  // The array form is sources, dest, options ({format, level}) and split_mb.
  json split = d.wait(d.ok("start_compress", {{"req", {{source}, dest, {"zip", 1}, 1}}}));  // array forms
  ASSERT_EQ(split["state"], "done") << split;
  json result = split["result"];
  EXPECT_EQ(result["dest"], dest);
  EXPECT_EQ(result["original"], 3'000'000);
  EXPECT_GT(result["size"].get<std::uint64_t>(), 3'000'000u);
  // The archive is a little over 3,000,000 bytes, which is past 2 MiB (2,097,152), so with 1 MiB
  // parts it takes two full parts plus a remainder of roughly 0.9 MB.
  ASSERT_EQ(result["parts"].size(), 3u);
  // Once split, only the parts exist, and no file is left at dest.
  EXPECT_FALSE(fs::exists(dest));
  std::uint64_t total = 0;
  for (const auto& p : result["parts"]) total += fs::file_size(p.get<std::string>());
  EXPECT_EQ(total, result["size"]);

  // split_mb 0: no split.
  std::string zero = (dir / "zero.zip").string();
  // split_mb 0 writes a single file at dest.
  json unsplit = d.wait(d.ok("start_compress", {{"req", {{source}, zero, {"zip", 1}, 0}}}));
  EXPECT_EQ(unsplit["result"]["parts"], json::array());
  EXPECT_TRUE(fs::exists(zero));
}

TEST(InvokeArchive, RepairRebuildsZipAndSalvagesOthers) {
  if (!have_tool("zip") || !have_tool("7zz")) GTEST_SKIP() << "zip or 7zz missing";
  Driver d;
  TempDir dir;
  std::string archive = make_zip(dir, "cut.zip");
  // Without its central directory the ZIP can only be rebuilt.
  auto bytes = read_bytes(archive);
  auto cd = find_bytes(bytes, std::string("PK\x01\x02", 4));
  ASSERT_NE(cd, std::string::npos);
  // Cutting at the first central-directory signature leaves only the local headers and their data.
  bytes.resize(cd);
  write_bytes(archive, bytes);
  json rebuilt = d.wait(d.ok("start_repair", {{"path", archive}}));
  ASSERT_EQ(rebuilt["state"], "done") << rebuilt;
  // Four entries: docs/, docs/a.txt, docs/b.txt and top.txt.
  EXPECT_EQ(rebuilt["result"]["recovered"], 4);
  EXPECT_EQ(rebuilt["result"]["lost"], json::array());
  EXPECT_TRUE(fs::exists(rebuilt["result"]["output"].get<std::string>()));

  std::string seven = (dir / "good.7z").string();
  ASSERT_EQ(
      run("cd " + sh_quote((dir / "tree").string()) + " && 7zz a -bd " + sh_quote(seven) + " docs >/dev/null").status,
      0);
  // Taking the default output name ahead of time makes repair pick the " (2)" name instead.
  fs::create_directory(dir / "good (recovered)");
  json salvaged = d.wait(d.ok("start_repair", {{"path", seven}, {"password", nullptr}}));
  ASSERT_EQ(salvaged["state"], "done") << salvaged;
  // A 7z is salvaged into a folder rather than rebuilt, so recovered is null.
  EXPECT_EQ(
      salvaged["result"],
      json({{"lost", json::array()}, {"output", (dir / "good (recovered) (2)").string()}, {"recovered", nullptr}}));
  EXPECT_EQ(read_text(dir / "good (recovered) (2)/docs/b.txt"), "beta\n");
}

}  // namespace
}  // namespace hz::test
