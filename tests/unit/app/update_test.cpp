/*
 * Tests update settings, the download file name and the update commands. Settings come from
 * HZ_UPDATE_HOST and HZ_UPDATE_TIMEOUT. download_file_name turns a URL into a plain local name.
 * The command tests send a CommandCall whose answer callback collects Answers, and they check
 * failures that come before any download or launch.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "update/download.h"
#include "update/install.h"
#include "update/update_commands.h"
#include "update/update_settings.h"

namespace hz::app {
namespace {

TEST(UpdateSettings, EnvironmentOverridesWhatIsUsable) {
  struct Case {
    const char* host;
    const char* timeout;
    std::string want_host;
    long long want_ms;
  };
  // A host is used only as a bare host with an optional port; anything else gives the default. The
  // timeout is in seconds, and fractions are allowed, so 1.5 gives 1500 ms. Zero, negative,
  // suffixed or as-large-as-90000 values fall back to 15000 ms.
  const Case cases[] = {
      {nullptr, nullptr, kDefaultUpdateHost, 15'000}, {"127.0.0.1:8443", "1.5", "127.0.0.1:8443", 1'500},
      {"", "0", kDefaultUpdateHost, 15'000},          {"evil.example/x", "-3", kDefaultUpdateHost, 15'000},
      {"a@b", "2s", kDefaultUpdateHost, 15'000},      {"updates.example", "90000", "updates.example", 15'000},
  };
  for (const auto& c : cases) {
    if (c.host)
      ::setenv("HZ_UPDATE_HOST", c.host, 1);
    else
      ::unsetenv("HZ_UPDATE_HOST");
    if (c.timeout)
      ::setenv("HZ_UPDATE_TIMEOUT", c.timeout, 1);
    else
      ::unsetenv("HZ_UPDATE_TIMEOUT");
    UpdateSettings s = update_settings_from_environment();
    EXPECT_EQ(s.host, c.want_host) << (c.host ? c.host : "(unset)");
    EXPECT_EQ(s.check_timeout.count(), c.want_ms) << (c.timeout ? c.timeout : "(unset)");
    // One setting serves both limits; without it the download keeps its own.
    EXPECT_EQ(s.download_timeout.count(), c.want_ms == 15'000 ? 600'000 : c.want_ms);
    EXPECT_EQ(s.prefix(), "https://" + c.want_host + "/");
  }
  ::unsetenv("HZ_UPDATE_HOST");
  ::unsetenv("HZ_UPDATE_TIMEOUT");
}

TEST(UpdateDownload, FileNameIsAPlainName) {
  // The name is the text after the last "/", cut at the first "?". Empty, "." and "..", or a name
  // holding a NUL byte, gives "update", while "..." is kept.
  const std::pair<std::string, const char*> cases[] = {
      {"https://h/a/setup.bin", "setup.bin"},
      {"https://h/a/setup.bin?x=1?y", "setup.bin"},
      {"https://h/get?f=a/b.bin", "b.bin"},
      {"https://h/", "update"},
      {"https://h/a/?x", "update"},
      {"https://h/a/..", "update"},
      {"https://h/a/.", "update"},
      {"https://h/a/..?x", "update"},
      {std::string("https://h/a/x\0y", 15), "update"},
      {"https://h/a/...", "..."},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(download_file_name(url), name) << url;
}

TEST(UpdateCommands, InstallNeedsAWayToEnd) {
  // Without request_exit nothing is started, whatever the path.
  CommandCall call{"install_update", json{{"path", "/bin/true"}}, {}};
  std::vector<Answer> answers;
  call.answer = [&](Answer a) { answers.push_back(std::move(a)); };
  // The default context has no request_exit, so the handler answers with a failure at once.
  serve_update_command(call, UpdateSettings{}, {});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, Answer::Kind::Failure);
  EXPECT_EQ(json::parse(answers[0].text), "This program can't end itself here, so the update was not started");
}

TEST(UpdateCommands, ServedThroughACopiedContext) {
  Jobs jobs;
  LaunchState launch;
  // The original context is destroyed before use, so the handlers enabled on it must work from the
  // copy alone.
  std::optional<CommandContext> first(CommandContext{jobs, launch, {}, {}});
  enable_update_commands(*first, UpdateSettings{});
  CommandContext copy = *first;
  first.reset();
  int exits = 0;
  // request_exit is set only on the copy; exits stays 0 because neither call gets far enough to
  // use it.
  copy.request_exit = [&exits] { ++exits; };
  auto answer = [&](const std::string& name, json args) {
    std::vector<Answer> answers;
    // invoke_handler returns true when a handler exists for the name; each call must answer
    // exactly once.
    EXPECT_TRUE(invoke_handler({name, std::move(args), [&](Answer a) { answers.push_back(std::move(a)); }}, copy));
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? Answer{} : answers[0];
  };
  EXPECT_EQ(answer("update_progress", json::object()).text, R"({"done":0,"total":0})");
  // Argument failures answer at once, before any request.
  Answer refused = answer("download_update", json{{"sha256", "x"}, {"size", 1}});
  EXPECT_EQ(refused.kind, Answer::Kind::Failure);
  EXPECT_NE(refused.text.find("`url`"), std::string::npos) << refused.text;
  // /bin/true was never downloaded and checked, so install refuses with kNotVerifiedInstaller
  // instead of starting it.
  Answer not_verified = answer("install_update", json{{"path", "/bin/true"}});
  EXPECT_EQ(json::parse(not_verified.text), kNotVerifiedInstaller);
  EXPECT_EQ(exits, 0);
}

}  // namespace
}  // namespace hz::app
