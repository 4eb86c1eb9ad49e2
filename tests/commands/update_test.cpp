// The update commands end to end: hz-invoke against a loopback HTTPS server
// with certificates made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "update_fixture.h"

namespace hz::test {
namespace {

// Each case serves one document and compares the whole check_update answer, where 17 is the
// current build. latest is 0 unless build is a non-negative integer: 18.0, 1e2, "18" and -1 all
// give 0. newer holds only when latest exceeds 17 and files.linux.url is a string. 4294967314 is
// 2^32 + 18 and comes out as 18 and newer; 4294967313 is 2^32 + 17 and gives 17, not newer. notes,
// sha256, size and url pass through whatever their JSON type.
TEST_F(Update, CheckReadsTheVersionDocument) {
  struct Case {
    const char* document;
    json answer;
  };
  // Builds the expected answer; fields not given are null.
  auto info = [](std::uint32_t latest, bool newer, json notes = nullptr, json sha256 = nullptr, json size = nullptr,
                 json url = nullptr) {
    return json{{"current", 17},    {"latest", latest}, {"newer", newer}, {"notes", notes},
                {"sha256", sha256}, {"size", size},     {"url", url}};
  };
  const Case cases[] = {
      {R"({"build": 17})", info(17, false)},
      {R"({"build": 18, "files": {"linux": {"url": 5}}})", info(18, false, nullptr, nullptr, nullptr, 5)},
      {R"({"build": 18, "files": {"linux": {"url": "x"}}})", info(18, true, nullptr, nullptr, nullptr, "x")},
      {R"({"build": 18, "files": {"windows": {"url": "x"}}})", info(18, false)},
      {R"({"build": 18, "files": {"linux": "x"}})", info(18, false)},
      {R"({"build": 18.0, "files": {"linux": {"url": "x"}}})", info(0, false, nullptr, nullptr, nullptr, "x")},
      {R"({"build": 1e2, "files": {"linux": {"url": "x"}}})", info(0, false, nullptr, nullptr, nullptr, "x")},
      {R"({"build": "18", "files": {"linux": {"url": "x"}}})", info(0, false, nullptr, nullptr, nullptr, "x")},
      {R"({"build": -1})", info(0, false)},
      {R"({"build": 4294967314, "files": {"linux": {"url": "x"}}})", info(18, true, nullptr, nullptr, nullptr, "x")},
      {R"({"build": 4294967313, "files": {"linux": {"url": "x"}}})", info(17, false, nullptr, nullptr, nullptr, "x")},
      {R"([{"build": 18, "files": {"linux": {"url": "x"}}}])", info(0, false)},
      {R"("build")", info(0, false)},
      {R"({"build": 19, "notes": {"de": ["Neu"]}, "files": {"linux": {"url": "u", "sha256": 7, "size": "big"}}})",
       info(19, true, {{"de", {"Neu"}}}, 7, "big", "u")},
      {"{\"build\": 18, \"notes\": \"Faster\", \"files\": {\"linux\": {\"size\": 12}}} \n\t",
       info(18, false, "Faster", nullptr, 12)},
  };
  // One Driver serves all cases, so each check sees the route that was set just before it.
  Driver d;
  for (const auto& c : cases) {
    server->set("/version.json", serve(c.document));
    EXPECT_EQ(d.ok("check_update"), c.answer) << c.document;
  }

  // The keys come out sorted.
  server->set("/version.json", serve(R"({"files": {}, "build": 17})"));
  // raw compares the exact text, so key order and spacing are checked as well.
  EXPECT_EQ(d.raw("check_update"),
            R"({"ok":{"current":17,"latest":17,"newer":false,"notes":null,"sha256":null,"size":null,"url":null}})");

  // Text that is not one JSON value, or is followed by more than white space.
  struct Bad {
    const char* document;
    const char* reader_says;
  };
  const Bad bad[] = {
      {R"({"build": 17} x)", "end of input"},
      {R"({"build": 17}{})", "end of input"},
      {R"({"build": )", "line 1, column"},
      {"{\n\"build\": 17,\n}", "line 3, column"},
      {"", "line 1, column"},
  };
  for (const auto& c : bad) {
    server->set("/version.json", serve(c.document));
    json e = d.err("check_update");
    // The reader's message sits inside the parentheses that close the text, which the last check
    // confirms.
    EXPECT_TRUE(starts_with(e, "The update information looks wrong (Failed to read JSON: ")) << e;
    EXPECT_NE(e.dump().find(c.reader_says), std::string::npos) << c.document << " gave " << e;
    EXPECT_EQ(e.get<std::string>().back(), ')');
  }
}

TEST_F(Update, CheckRequestFailures) {
  // No route is set yet, so this first request gets 404; it still counts toward the hits checked
  // at the end.
  Driver d;
  // No document: the status and the address are named.
  EXPECT_EQ(d.err("check_update"), reach_failure("HTTP status 404 Not Found for " + server->url("/version.json")));

  // Redirects are followed while they stay on the update host.
  server->set("/version.json", redirect(302, server->url("/v2/version.json")));
  server->set("/v2/version.json", serve(R"({"build": 20, "files": {"linux": {"url": "x"}}})"));
  // Two requests: the redirect and its target.
  EXPECT_EQ(d.ok("check_update")["latest"], 20);

  const std::string elsewhere[] = {
      "https://127.0.0.2:" + server->host().substr(10) + "/version.json",
      "http://" + server->host() + "/version.json",
      "https://" + server->host() + "0/version.json",
  };
  for (const auto& target : elsewhere) {
    server->set("/version.json", redirect(301, target));
    // Each target is refused after one request to /version.json, without being followed.
    EXPECT_EQ(d.err("check_update"), reach_failure("redirected away from " + server->url("/") + " to " + target));
  }
  // A redirect to itself loops until the limit is reached.
  server->set("/version.json", redirect(302, server->url("/version.json")));
  EXPECT_EQ(d.err("check_update"), reach_failure("more than 10 redirects"));
  // 1 for the 404, 1 for the followed redirect, 3 for the refused ones, and 11 for the loop: the
  // first request plus 10 followed redirects before the eleventh is refused.
  EXPECT_EQ(server->hits("/version.json"), 1 + 1 + 3 + 11);
}

TEST_F(Update, UntrustedCertificatesAreRefused) {
  server->set("/files/a.bin", serve("abc"));
  const std::pair<fs::path, fs::path> identities[] = {
      {certs.stranger_cert, certs.stranger_key},  // another authority
      {certs.misnamed_cert, certs.misnamed_key},  // the right authority, another name
  };
  for (const auto& [cert, key] : identities) {
    // Each identity gets its own server, which stops at the end of the iteration.
    UpdateServer other(cert, key);
    other.set("/version.json", serve(R"({"build": 18})"));
    other.set("/files/a.bin", serve("abc"));
    // The other server becomes the update host, so its download address passes the host check and
    // the failure comes from TLS.
    point_at(other.host());
    Driver d;
    json e = d.err("check_update");
    EXPECT_TRUE(starts_with(e, "Couldn't reach " + other.host() + " (")) << e;
    e = d.err("download_update", {{"url", other.url("/files/a.bin")}, {"sha256", sha256_hex("abc")}, {"size", 3}});
    EXPECT_TRUE(starts_with(e, "Download failed (")) << e;
    // The refused download leaves no file behind in tmp.
    EXPECT_TRUE(fs::is_empty(tmp));
  }
  // Without the test's authority, the system's store does not know it.
  server->set("/version.json", serve(R"({"build": 18})"));
  point_at(server->host());
  // Without the bundle only the system's store is left, and it does not hold the test authority.
  env.set("HZ_UPDATE_CA_BUNDLE", nullptr);
  Driver d;
  EXPECT_TRUE(starts_with(d.err("check_update"), "Couldn't reach " + server->host() + " (")) << "system store";
}

TEST_F(Update, RequestsStallingPastTheTimeLimit) {
  // The second argument sets the short time limit that the stalls below run past. The test never
  // opens these gates; the server's destructor opens them.
  point_at(server->host(), "2");
  auto holding = std::make_shared<Gate>();
  auto cut = std::make_shared<Gate>();
  // The headers are held back, so the check times out before any answer arrives.
  server->set("/version.json", held(R"({"build": 18})", holding));
  Driver d;
  json e = d.err("check_update");
  EXPECT_TRUE(starts_with(e, "Couldn't reach " + server->host() + " (")) << e;
  EXPECT_NE(e.dump().find("timed out"), std::string::npos) << e;

  // The headers came, the body stopped.
  server->set("/version.json", paused(R"({"build": 18})", 1, cut));
  e = d.err("check_update");
  EXPECT_TRUE(starts_with(e, "The update information looks wrong (")) << e;
  EXPECT_NE(e.dump().find("timed out"), std::string::npos) << e;

  // A download cut off in its body keeps what it wrote in the working file.
  std::string body(3000, 'x');
  // 3000 bytes, stopped after 1000 at a gate that nothing here opens.
  server->set("/files/slow.bin", paused(body, 1000, std::make_shared<Gate>()));
  e = download(d, server->url("/files/slow.bin"), sha256_hex(body), body.size());
  EXPECT_TRUE(starts_with(e["err"], "Download failed (")) << e;
  EXPECT_NE(e.dump().find("timed out"), std::string::npos) << e;
  ASSERT_TRUE(fs::exists(box / "slow.bin.partial"));
  // The file holds at most the 1000 bytes sent before the pause.
  EXPECT_LE(fs::file_size(box / "slow.bin.partial"), 1000u);
  EXPECT_FALSE(fs::exists(box / "slow.bin"));
}

TEST_F(Update, DownloadNamesTheFileAfterTheAddress) {
  const std::string body = "installer bytes\n";
  for (const char* path : {"/files/pkg.bin", "/", "/dl/get"}) server->set(path, serve(body));
  struct Case {
    std::string url;
    const char* name;
  };
  // The names fit taking the text after the last "/" of the whole address and cutting it at "?".
  // "pkg.bin?v=2&os=linux" gives pkg.bin, "?name=x/pkg2.bin" gives pkg2.bin, and an empty, "." or
  // ".." result gives "update".
  const Case cases[] = {
      {server->url("/files/pkg.bin"), "pkg.bin"},
      {server->url("/files/pkg.bin?v=2&os=linux"), "pkg.bin"},
      {server->url("/"), "update"},
      {server->url("/dl/get?name=x/pkg2.bin"), "pkg2.bin"},
      // Never a name that leaves the temporary folder.
      {server->url("/dl/get?to=/.."), "update"},
      {server->url("/dl/get?to=/."), "update"},
  };
  Driver d;
  for (const auto& c : cases) {
    json answer = download(d, c.url, sha256_hex(body), body.size());
    ASSERT_TRUE(answer.contains("ok")) << c.url << ": " << answer;
    EXPECT_EQ(answer["ok"], (box / c.name).string()) << c.url;
    EXPECT_EQ(read_text(box / c.name), body);
    EXPECT_FALSE(fs::exists(box / (std::string(c.name) + ".partial")));
    struct stat st;
    ASSERT_EQ(::stat((box / c.name).c_str(), &st), 0);
    // The download is left executable by its owner.
    EXPECT_TRUE(st.st_mode & S_IXUSR) << c.url;
    // Removed so the next case and the final emptiness check start clean.
    fs::remove(box / c.name);
  }
  EXPECT_TRUE(fs::is_empty(box));
}

TEST_F(Update, DownloadChecksTheDigest) {
  const std::string body = "the new build";
  const std::string digest = sha256_hex(body);
  server->set("/files/pkg.bin", serve(body));
  const fs::path final_file = box / "pkg.bin", working = box / "pkg.bin.partial";
  // The box is made up front so the old file can be written before the first download.
  make_box();
  struct Case {
    std::string given;
    bool accepted;
  };
  // Digests match regardless of letter case and surrounding white space. A short, long, all-zero,
  // empty or wrong digest is refused.
  const Case cases[] = {
      {digest, true},
      {upper(digest), true},
      {digest + "\n", true},
      {" \t" + upper(digest) + "\r\n", true},
      {digest.substr(0, 63), false},
      {digest + "0", false},
      {std::string(64, '0'), false},
      {"", false},
      {sha256_hex(body + "x"), false},
  };
  Driver d;
  for (const auto& c : cases) {
    // An earlier file of the same name: replaced only by a verified download.
    write_text(final_file, "old build");
    json answer = download(d, server->url("/files/pkg.bin"), c.given, body.size());
    if (c.accepted) {
      EXPECT_EQ(answer, json({{"ok", final_file.string()}})) << c.given;
      EXPECT_EQ(read_text(final_file), body);
    } else {
      // A refusal leaves the earlier file as it was.
      EXPECT_EQ(answer, json({{"err", kFingerprint}})) << c.given;
      EXPECT_EQ(read_text(final_file), "old build");
    }
    // Either way, the working file is gone once the answer arrives.
    EXPECT_FALSE(fs::exists(working)) << c.given;
  }
}

TEST_F(Update, DownloadRefusalsAndFailures) {
  const std::string body = "payload";
  const std::string digest = sha256_hex(body);
  server->set("/files/pkg.bin", serve(body));
  Driver d;
  // 99 is not the body's size, yet the download succeeds. The size only becomes the progress
  // total, beside done = 7, the length of "payload".
  ASSERT_TRUE(download(d, server->url("/files/pkg.bin"), digest, 99).contains("ok"));
  const json counters = {{"done", body.size()}, {"total", 99}};
  EXPECT_EQ(d.ok("update_progress"), counters);

  // Addresses outside "https://" + host + "/": nothing is asked, the
  // counters stay.
  const std::string port = server->host().substr(10);
  // The scheme's letter case matters. The other entries change the address or the port, drop the
  // path, put the host in the user part, or give nothing at all.
  const std::string outside[] = {
      "http://" + server->host() + "/files/pkg.bin",
      "HTTPS://" + server->host() + "/files/pkg.bin",
      "https://127.0.0.2:" + port + "/files/pkg.bin",
      "https://" + server->host() + "0/files/pkg.bin",
      "https://" + server->host(),
      "https://" + server->host() + "@127.0.0.1:" + port + "/files/pkg.bin",
      "",
  };
  for (const auto& url : outside) {
    EXPECT_EQ(download(d, url, digest, 5), json({{"err", "Unexpected download address"}})) << url;
    EXPECT_EQ(d.ok("update_progress"), counters);
  }
  // Only the first download reached the server.
  EXPECT_EQ(server->hits("/files/pkg.bin"), 1);

  // A refused request touches no file, not even a working file left over.
  write_text(box / "missing.bin.partial", "from before");
  // The 404 is reported with its status and address, as it is for the check.
  EXPECT_EQ(
      download(d, server->url("/files/missing.bin"), digest, 5),
      json({{"err", "Download failed (HTTP status 404 Not Found for " + server->url("/files/missing.bin") + ")"}}));
  // The working file left from before is untouched.
  EXPECT_EQ(read_text(box / "missing.bin.partial"), "from before");
  EXPECT_FALSE(fs::exists(box / "missing.bin"));

  // Redirects: followed on the update host (the name comes from the address
  // asked for), refused elsewhere.
  server->set("/moved/new.bin", redirect(302, server->url("/files/pkg.bin")));
  // Saved as new.bin, the name in the address asked for, though the bytes came from
  // /files/pkg.bin.
  EXPECT_EQ(download(d, server->url("/moved/new.bin"), digest, 0), json({{"ok", (box / "new.bin").string()}}));
  const std::string away = "https://127.0.0.2:" + port + "/files/pkg.bin";
  server->set("/moved/away.bin", redirect(307, away));
  EXPECT_EQ(download(d, server->url("/moved/away.bin"), digest, 0),
            json({{"err", "Download failed (redirected away from " + server->url("/") + " to " + away + ")"}}));
  // Refused before any working file was made.
  EXPECT_FALSE(fs::exists(box / "away.bin.partial"));

  // Size 0 is a download without a known total.
  EXPECT_TRUE(download(d, server->url("/files/pkg.bin"), digest, 0).contains("ok"));
  // done is 7 again, and total is the 0 that was given.
  EXPECT_EQ(d.ok("update_progress"), json({{"done", body.size()}, {"total", 0}}));
}

TEST_F(Update, ArgumentFailuresComeFirst) {
  const std::string url = server->url("/files/pkg.bin");
  struct Case {
    const char* cmd;
    json args;
    const char* key;
  };
  // Each case names the key whose fault should be reported. Where url and size are both wrong, url
  // is named, so url is checked before size.
  const Case cases[] = {
      {"download_update", {{"sha256", "x"}, {"size", 1}}, "url"},
      {"download_update", {{"url", 5}, {"sha256", "x"}, {"size", 1}}, "url"},
      {"download_update", {{"url", 5}, {"size", -1}}, "url"},
      {"download_update", {{"url", url}, {"size", 1}}, "sha256"},
      {"download_update", {{"url", url}, {"sha256", nullptr}, {"size", 1}}, "sha256"},
      {"download_update", {{"url", url}, {"sha256", "x"}}, "size"},
      {"download_update", {{"url", url}, {"sha256", "x"}, {"size", -1}}, "size"},
      {"download_update", {{"url", url}, {"sha256", "x"}, {"size", 1.5}}, "size"},
      {"download_update", {{"url", url}, {"sha256", "x"}, {"size", "5"}}, "size"},
      {"install_update", json::object(), "path"},
      {"install_update", {{"path", 5}}, "path"},
  };
  Driver d;
  for (const auto& c : cases) {
    json e = d.err(c.cmd, c.args);
    ASSERT_TRUE(e.is_string()) << e;
    // The key must appear in backticks, and the command's name must appear in the message.
    EXPECT_NE(e.get<std::string>().find(std::string("`") + c.key + "`"), std::string::npos) << e;
    EXPECT_NE(e.get<std::string>().find(c.cmd), std::string::npos) << e;
  }
  // The checks come before any request: nothing was asked, and progress is still zero.
  EXPECT_EQ(server->hits("/files/pkg.bin"), 0);
  EXPECT_EQ(d.raw("update_progress"), R"({"ok":{"done":0,"total":0}})");
}

TEST_F(Update, ProgressCountsTheBodyAsItComes) {
  // 600 KiB, paused at 300 KiB.
  const std::string body(600 * 1024, 'p');
  const std::size_t half = 300 * 1024;
  Driver d;
  EXPECT_EQ(d.ok("update_progress"), json({{"done", 0}, {"total", 0}}));

  // The server stops after half the body until the test has seen the
  // counters there.
  auto until_half = [&](std::uint64_t total) {
    // A bound so that a stuck count fails the test instead of hanging it.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    json p;
    do {
      p = d.ok("update_progress");
      EXPECT_EQ(p["total"], total);
      // done never passes half while the server is paused there.
      ASSERT_LE(p["done"].get<std::uint64_t>(), half) << p;
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << p;
    } while (p["done"] != half);
  };
  // A second download starts both counters again: its total, and a count
  // back at half the body, below the first download's whole body.
  const std::pair<const char*, std::uint64_t> rounds[] = {{"/files/big.bin", 12345}, {"/files/big.bin?again", 0}};
  // Round two asks for /files/big.bin?again with size 0. The server ignores the query, so the same
  // route answers and the file is still named big.bin. Its count must fall back from 600 KiB to at
  // most half, which until_half asserts.
  for (const auto& [path, size] : rounds) {
    auto gate = std::make_shared<Gate>();
    // A fresh gate for each round, since an opened gate stays open.
    server->set("/files/big.bin", paused(body, half, gate));
    // Posted without waiting, so progress can be polled while the body is held.
    d.post("download_update", {{"url", server->url(path)}, {"sha256", sha256_hex(body)}, {"size", size}});
    // The server has sent half the body before polling starts.
    ASSERT_TRUE(gate->wait_reached());
    until_half(size);
    gate->open();
    // The posted download's answer, once the gate lets the rest through.
    EXPECT_EQ(d.next(), json({{"ok", (box / "big.bin").string()}}));
    EXPECT_EQ(d.ok("update_progress"), json({{"done", body.size()}, {"total", size}}));
  }
}

TEST_F(Update, InstallStartsTheVerifiedInstallerAndEnds) {
  const fs::path marker = dir / "installed";
  // The script writes a temporary file and renames it, so the marker appears only once its content
  // is complete.
  const std::string script = "#!/bin/sh\necho installed > " + sh_quote((dir / "marker.tmp").string()) + " && mv " +
                             sh_quote((dir / "marker.tmp").string()) + " " + sh_quote(marker.string()) + "\n";
  server->set("/files/hz-setup.sh", serve(script));
  Driver d;
  json answer = download(d, server->url("/files/hz-setup.sh"), sha256_hex(script), script.size());
  ASSERT_EQ(answer, json({{"ok", (box / "hz-setup.sh").string()}}));
  EXPECT_EQ(d.call("install_update", {{"path", answer["ok"]}}), json({{"ok", nullptr}}));
  // Installing also ends the driven program, with status 0.
  EXPECT_EQ(d.exit_status(), 0);
  // The installer runs apart from the program, so the test waits for the marker to appear.
  ASSERT_TRUE(appears(marker));
  EXPECT_EQ(read_text(marker), "installed\n");
}

// The installer gets the standard descriptors and nothing else of the
// program, even while an update check holds its connection open (its TLS
// socket and the client's own socket pair were made without close-on-exec).
// A script keeps the one descriptor its interpreter reads it through, which
// is what its $0 names; a compiled installer is started with its path.
TEST_F(Update, InstallerGetsOnlyTheStandardDescriptors) {
  // The helper program's own bytes are served as a compiled installer.
  const std::string recorder = read_text(HZ_FD_REPORT_PROGRAM);
  // The script passes the helper its $0, the path the shell read it from, and that path becomes
  // the report's first line.
  const std::string script = std::string("#!/bin/sh\nexec ") + sh_quote(HZ_FD_REPORT_PROGRAM) + " \"$0\"\n";
  struct Case {
    const char* name;
    const std::string& body;
    bool keeps_itself;
  };
  const Case cases[] = {{"setup.bin", recorder, false}, {"setup.sh", script, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path report = dir / (std::string(c.name) + ".fds");
    env.set("HZ_FD_REPORT", report.c_str());
    auto gate = std::make_shared<Gate>();
    // The check is held at the gate, so its connection stays open while the installer starts.
    server->set("/version.json", held(R"({"build": 18})", gate));
    server->set(std::string("/files/") + c.name, serve(c.body));

    Driver d;
    d.post("check_update");
    ASSERT_TRUE(gate->wait_reached());
    const fs::path installer = box / c.name;
    ASSERT_EQ(download(d, server->url(std::string("/files/") + c.name), sha256_hex(c.body), 0),
              json({{"ok", installer.string()}}));
    EXPECT_EQ(d.call("install_update", {{"path", installer.string()}}), json({{"ok", nullptr}}));
    EXPECT_EQ(d.exit_status(), 0);
    // Opened only after the install, so the connection stayed open the whole time.
    gate->open();
    ASSERT_TRUE(appears(report));

    // The report's first line is how the installer was started. Each further line is a descriptor
    // number, a space, and its target.
    std::istringstream lines(read_text(report));
    std::string started_as;
    std::getline(lines, started_as);
    std::map<int, std::string> fds;
    for (std::string line; std::getline(lines, line);) fds[std::stoi(line)] = line.substr(line.find(' ') + 1);
    std::set<int> numbers;
    for (const auto& [fd, target] : fds) numbers.insert(fd);
    if (!c.keeps_itself) {
      EXPECT_EQ(started_as, installer.string());
      EXPECT_EQ(numbers, (std::set<int>{0, 1, 2})) << read_text(report);
      continue;
    }
    // "/proc/self/fd/" is 14 characters, so the number after it is the descriptor the interpreter
    // reads the script through; its target must be the installer.
    ASSERT_TRUE(started_as.starts_with("/proc/self/fd/")) << started_as;
    const int own = std::stoi(started_as.substr(14));
    EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, own})) << read_text(report);
    EXPECT_EQ(fds[own], installer.string());
  }
}

TEST_F(Update, InstallStartsNothingElse) {
  // A ready program that was not downloaded here.
  const fs::path marker = dir / "ran";
  // The marker appears if this script ever runs, and the test checks that it never does.
  const std::string script = "#!/bin/sh\ntouch " + sh_quote(marker.string()) + "\n";
  const fs::path stranger = dir / "setup.sh";
  write_text(stranger, script);
  // Made executable, so only the refusal keeps it from starting.
  fs::permissions(stranger, fs::perms::owner_exec, fs::perm_options::add);
  server->set("/files/setup.sh", serve(script));
  server->set("/files/data.bin", serve("no program at all"));
  const std::string refused = "Only an update that this program downloaded and checked can be installed";

  Driver d;
  // Refused even before any download.
  EXPECT_EQ(d.err("install_update", {{"path", stranger.string()}}), refused);
  ASSERT_TRUE(download(d, server->url("/files/setup.sh"), sha256_hex(script), 0).contains("ok"));
  const std::string verified = (box / "setup.sh").string();
  // The verified path in another spelling, a bare name, the folder itself and an empty path: every
  // one is refused.
  for (const std::string& other :
       {stranger.string(), box.string() + "/./setup.sh", std::string("setup.sh"), box.string(), std::string()})
    EXPECT_EQ(d.err("install_update", {{"path", other}}), refused) << other;

  // The verified file replaced by another of the same name.
  fs::remove(verified);
  // Same path as the verified download but different content: still refused.
  fs::copy_file(stranger, verified);
  EXPECT_EQ(d.err("install_update", {{"path", verified}}), refused);
  EXPECT_FALSE(fs::exists(marker));

  // A verified file that the system cannot start: its text, and the
  // program goes on.
  ASSERT_TRUE(download(d, server->url("/files/data.bin"), sha256_hex("no program at all"), 0).contains("ok"));
  // The system's error text is passed on, and platform_info shows the program still answers.
  EXPECT_EQ(d.err("install_update", {{"path", (box / "data.bin").string()}}), "Exec format error (os error 8)");
  EXPECT_EQ(d.ok("platform_info")["build"], 17);
}

}  // namespace
}  // namespace hz::test
