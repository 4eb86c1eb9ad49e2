// The update commands against a hostile neighbour and a hostile server: a
// second local user near the download's files, a verified file changed
// before it is started, and version documents built to hurt the reader.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "update_fixture.h"

namespace hz::test {
namespace {

// The error install_update gives for a downloaded file whose content no longer matches what was
// checked.
constexpr const char* kChanged =
    "The downloaded update has changed since it was checked, so it was not started. Try again later.";

// Keeps the permission, setuid, setgid and sticky bits; lstat reports a symlink's own mode rather
// than its target's, and a missing path gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The unprivileged account, when there is one and this test may become it.
std::optional<std::pair<uid_t, gid_t>> other_user() {
  // Only root can change to another user; an account named nobody with uid 0 is rejected because
  // it would not be a second user.
  if (::geteuid() != 0) return std::nullopt;
  const struct passwd* pw = ::getpwnam("nobody");
  if (!pw || pw->pw_uid == 0) return std::nullopt;
  return std::make_pair(pw->pw_uid, pw->pw_gid);
}

// open(path, flags) as `user` in a child process: 0 when it opened, else
// its errno.
int open_as(std::pair<uid_t, gid_t> user, const fs::path& path, int flags) {
  // The child drops supplementary groups, then the group, then the user, since after setresuid it
  // could no longer change its group; it exits 255 if any step fails, and masks errno with 0x7f to
  // keep it within an exit status.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user.second, user.second, user.second) != 0 ||
        ::setresuid(user.first, user.first, user.first) != 0)
      ::_exit(255);
    int fd = ::open(path.c_str(), flags, 0666);
    ::_exit(fd >= 0 ? 0 : errno & 0x7f);
  }
  int status = 0;
  // -1 stands for no answer: fork failed, waitpid failed, or the child did not exit normally.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class UpdateHostile : public Update {
 protected:
  // The temporary folder as a shared one is (everyone may create files,
  // the sticky bit), reachable by every user.
  void share_tmp() {
    // dir becomes 0755 so other users can pass through it, and tmp becomes 1777 with the sticky
    // bit.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
  }

  // Starts a download of `body` that the server holds after its first half,
  // under an open umask, and answers once the driver has written that half.
  std::shared_ptr<Gate> hold_halfway(std::unique_ptr<Driver>& d, const std::string& body) {
    // The server sends the first half of the body and then stalls until the gate is opened.
    auto gate = std::make_shared<Gate>();
    server->set("/files/setup.bin", paused(body, body.size() / 2, gate));
    // umask is 0 only while the Driver is created, so the hz-invoke it starts inherits the open
    // umask while files the test itself makes do not.
    mode_t old = ::umask(0);
    d = std::make_unique<Driver>();
    ::umask(old);
    d->post("download_update", {{"url", server->url("/files/setup.bin")}, {"sha256", sha256_hex(body)}, {"size", 0}});
    EXPECT_TRUE(gate->wait_reached());
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // Polls until the driver has stored exactly half, e.g. 32768 of 65536 bytes, so the partial
    // file is on disk when the caller inspects it.
    while (d->ok("update_progress")["done"] != body.size() / 2 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gate;
  }
};

// Despite the umask of 0, the folder must be 0700 and the partial file 0600 and owned by this
// user. The finished file is 0700, and the first entry in tmp is the box.
TEST_F(UpdateHostile, FilesArePrivateUnderAnOpenUmask) {
  share_tmp();
  const std::string body(64 * 1024, 'b');
  std::unique_ptr<Driver> d;
  auto gate = hold_halfway(d, body);
  EXPECT_EQ(mode_of(box), 0700u);
  EXPECT_EQ(mode_of(box / "setup.bin.partial"), 0600u);
  struct stat st;
  ASSERT_EQ(::lstat((box / "setup.bin.partial").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  gate->open();
  EXPECT_EQ(d->next(), json({{"ok", (box / "setup.bin").string()}}));
  EXPECT_EQ(mode_of(box / "setup.bin"), 0700u);
  EXPECT_EQ(fs::directory_iterator(tmp)->path(), box);
}

TEST_F(UpdateHostile, ASecondUserCannotReachTheFiles) {
  auto user = other_user();
  if (!user) GTEST_SKIP() << "needs root, to act as the user nobody";
  share_tmp();
  const std::string body(64 * 1024, 'b');
  std::unique_ptr<Driver> d;
  auto gate = hold_halfway(d, body);
  const fs::path working = box / "setup.bin.partial";
  ASSERT_TRUE(fs::exists(working));
  // Shows nobody can create files in the shared tmp, so the refusals below come from the box's own
  // permissions.
  EXPECT_EQ(open_as(*user, tmp / "mine", O_WRONLY | O_CREAT), 0) << "the shared folder is open to that user";
  EXPECT_EQ(open_as(*user, working, O_WRONLY), EACCES);
  EXPECT_EQ(open_as(*user, working, O_RDONLY), EACCES);
  EXPECT_EQ(open_as(*user, box / "setup.bin", O_WRONLY | O_CREAT), EACCES);
  EXPECT_EQ(open_as(*user, box, O_RDONLY | O_DIRECTORY), EACCES);
  gate->open();
  EXPECT_EQ(d->next(), json({{"ok", (box / "setup.bin").string()}}));
  EXPECT_EQ(open_as(*user, box / "setup.bin", O_RDWR), EACCES);
  EXPECT_EQ(read_text(box / "setup.bin"), body);

  // The folder's name taken by that user first: a folder of a new name
  // serves, and nothing lands in theirs.
  fs::remove_all(box);
  fs::create_directory(box);
  fs::permissions(box, fs::perms::all);
  ASSERT_EQ(::chown(box.c_str(), user->first, user->second), 0);
  Driver second;
  server->set("/files/other.bin", serve("x"));
  json answer = second.call("download_update",
                            {{"url", server->url("/files/other.bin")}, {"sha256", sha256_hex("x")}, {"size", 1}});
  ASSERT_TRUE(answer.contains("ok")) << answer;
  const fs::path got = answer["ok"].get<std::string>();
  // The download must use a new folder named after the box plus a dash, directly under tmp, with
  // mode 0700.
  EXPECT_TRUE(got.parent_path().filename().string().starts_with(box.filename().string() + "-")) << got;
  EXPECT_EQ(got.parent_path().parent_path(), tmp);
  EXPECT_EQ(mode_of(got.parent_path()), 0700u);
  EXPECT_TRUE(fs::is_empty(box));
}

// used is true when the usual box is still taken; otherwise a folder with a dash suffix must be
// used instead.
TEST_F(UpdateHostile, AFolderNameTakenByAnythingElseIsPassedOver) {
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  struct Case {
    const char* what;
    std::function<void()> make;
    bool used;  // the usual folder serves after all
  };
  // Following the link would write into elsewhere, which must stay empty. A file cannot serve as
  // the folder. This user's own open folder is used, and the check below expects it to end up
  // 0700.
  const Case cases[] = {
      {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, box); }, false},
      {"a file", [&] { write_text(box, "not a folder"); }, false},
      {"this user's folder open to all",
       [&] {
         fs::create_directory(box);
         fs::permissions(box, fs::perms::all);
       },
       true},
  };
  server->set("/files/pkg.bin", serve("pkg"));
  for (const auto& c : cases) {
    // Clears tmp before each case so only that case's obstacle is present; remove_all deletes a
    // symlink itself, not its target.
    for (const auto& e : fs::directory_iterator(tmp)) fs::remove_all(e.path());
    c.make();
    Driver d;
    json answer = download(d, server->url("/files/pkg.bin"), sha256_hex("pkg"), 3);
    ASSERT_TRUE(answer.contains("ok")) << c.what << ": " << answer;
    const fs::path got = answer["ok"].get<std::string>();
    if (c.used) {
      EXPECT_EQ(got, box / "pkg.bin") << c.what;
    } else {
      EXPECT_TRUE(got.parent_path().filename().string().starts_with(box.filename().string() + "-")) << got;
      EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what;
    }
    EXPECT_EQ(mode_of(got.parent_path()), 0700u) << c.what;
    EXPECT_EQ(read_text(got), "pkg");
  }
}

TEST_F(UpdateHostile, InstallRefusesAFileChangedAfterItsCheck) {
  // Each script touches its own marker, and the two paths have the same length, so both scripts
  // are equal in size.
  const fs::path rogue = dir / "ran-changed", good = dir / "ran-genuine";
  auto script = [](const fs::path& marker) { return "#!/bin/sh\ntouch " + sh_quote(marker.string()) + "\n"; };
  const std::string genuine = script(good), other = script(rogue);
  ASSERT_EQ(genuine.size(), other.size());
  struct Case {
    const char* how;
    int flags;
    std::string bytes;
  };
  // Without O_TRUNC the first case overwrites from offset 0 and keeps the size; O_APPEND adds a
  // line that would touch the rogue marker.
  const Case cases[] = {
      {"rewritten in place", O_WRONLY, other},
      {"grown at its end", O_WRONLY | O_APPEND, "touch " + sh_quote(rogue.string()) + "\n"},
  };
  server->set("/files/setup.sh", serve(genuine));
  Driver d;
  for (const auto& c : cases) {
    json answer = download(d, server->url("/files/setup.sh"), sha256_hex(genuine), 0);
    ASSERT_TRUE(answer.contains("ok")) << answer;
    const std::string path = answer["ok"];
    struct stat before, after;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    int fd = ::open(path.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::close(fd);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode proves the file was changed in place rather than swapped, so only its content
    // can reveal the change.
    ASSERT_EQ(before.st_ino, after.st_ino) << "the same file";
    EXPECT_EQ(d.err("install_update", {{"path", path}}), kChanged) << c.how;
    // After each refusal hz-invoke still answers and reports build 17.
    EXPECT_EQ(d.ok("platform_info")["build"], 17) << c.how;
  }
  // A fresh download of the genuine file still installs, and the changed
  // ones never ran.
  json answer = download(d, server->url("/files/setup.sh"), sha256_hex(genuine), 0);
  // After a successful install hz-invoke exits with status 0, and the script runs on its own, so
  // appears waits for its marker.
  EXPECT_EQ(d.call("install_update", {{"path", answer["ok"]}}), json({{"ok", nullptr}}));
  EXPECT_EQ(d.exit_status(), 0);
  ASSERT_TRUE(appears(good));
  EXPECT_FALSE(fs::exists(rogue));
}

TEST_F(UpdateHostile, VersionDocumentsBuiltToHurtTheReader) {
  // Builds levels opening brackets, then inside, then the same number of closing ones.
  auto nested = [](std::size_t levels, const std::string& inside = "") {
    return std::string(levels, '[') + inside + std::string(levels, ']');
  };
  const std::string wrong = "The update information looks wrong (";
  struct Case {
    std::string document;
    std::string answer;
  };
  // The object counts as one level, so in the first case the 32nd bracket, at column 11+31 = 42,
  // is level 33. For size, 10 prefix bytes, (1<<20)-11 spaces and "1}" come to 1 MiB + 1 byte. A
  // NUL byte is refused even after a complete document.
  const Case refused[] = {
      {R"({"notes": )" + nested(100'000) + "}",
       wrong + "Failed to read JSON: more than 32 levels of nesting at line 1, column 42)"},
      {nested(100'000), wrong + "Failed to read JSON: more than 32 levels of nesting at line 1, column 33)"},
      {"{\"build\": 18,\n\"notes\": " + nested(32) + "}",
       wrong + "Failed to read JSON: more than 32 levels of nesting at line 2, column 41)"},
      {R"({"notes": ")" + std::string(64 << 20, 'x') + R"("})", wrong + "the document is larger than 1 MiB)"},
      {R"({"notes": )" + std::string((1 << 20) - 11, ' ') + "1}", wrong + "the document is larger than 1 MiB)"},
      {R"({"notes": 1e400})", wrong + "Failed to read JSON: number overflow parsing '1e400')"},
      {R"({"build": 18, "notes": -1e400})", wrong + "Failed to read JSON: number overflow parsing '-1e400')"},
      {std::string("{\"build\":17}\0{\"build\":99}", 25),
       wrong + "Failed to read JSON: NUL byte at line 1, column 13)"},
      {std::string("{\"build\":17}\n\0", 14), wrong + "Failed to read JSON: NUL byte at line 2, column 1)"},
  };
  Driver d;
  for (const auto& c : refused) {
    server->set("/version.json", serve(c.document));
    EXPECT_EQ(d.err("check_update"), c.answer) << c.document.substr(0, 60);
    // A refused document never changes the build, and the driver keeps answering.
    EXPECT_EQ(d.ok("platform_info")["build"], 17);
  }
  // Up to the bounds, and brackets inside strings, read as ever.
  const std::pair<std::string, json> accepted[] = {
      {R"({"build": 18, "notes": )" + nested(31, "1") + "}", json::parse(nested(31, "1"))},
      {R"({"notes": ")" + std::string(100'000, '[') + R"("})", std::string(100'000, '[')},
      {R"({"notes": "\"[[[\\)" + nested(40) + R"("})", "\"[[[\\" + nested(40)},
      {R"({"notes": )" + std::string((1 << 20) - 12, ' ') + "1}", 1},
  };
  // Depth 32 and exactly 1 MiB, e.g. 10 + (1<<20)-12 + 2 bytes, are accepted. Brackets inside
  // strings, including after an escaped quote and an escaped backslash, do not count as nesting.
  for (const auto& [document, notes] : accepted) {
    server->set("/version.json", serve(document));
    EXPECT_EQ(d.ok("check_update")["notes"], notes) << document.substr(0, 60);
  }
  // Nothing above may have left hz-invoke unable to end with status 0.
  EXPECT_EQ(d.finish(), 0);
}

}  // namespace
}  // namespace hz::test
