#include "VerdoDriverCore/Run/Runner.h"
#include "tests/Support/ScopedEnv.h"

#include <gmock/gmock.h>

namespace verdo {
namespace {

using test::ScopedEnv;

TEST(DriverRunner, FindsTheHostOfAUrl) {
  const struct {
    const char *url, *host;
  } cases[] = {
      {"https://api.example.com", "api.example.com"},
      {"https://api.example.com:8443/v1?q=1#f", "api.example.com"},
      {"http://user:secret@host:1/x@y", "host"},
      {"https://h?next=http://other", "h"},
      {"http://[::1]:8765/x", "[::1]"},
      {"http://[::1]", "[::1]"},
      {"http://[::1", "[::1"},
      {"host:80/path", "host"},
      {"nonsense", "nonsense"},
      {"https://", "https://"},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(DriverRunner::hostname(url), host) << url;
}

TEST(DriverRunner, GivesExecutorsAPathButNoSecrets) {
  const ScopedEnv token("VERDO_DRIVER_TOKEN", "secret");
  const ScopedEnv key("VERDO_LLM_API_KEY", "secret");
  const ScopedEnv kept("VERDO_SERVER_URL", "http://x");
  const struct {
    const char* execPath;
    std::vector<std::string> extra;
    std::optional<std::string> path;
    const char* result;
  } cases[] = {
      {"/opt/tool/bin/x",
       {"/a", "", "/opt/tool/bin", "/a", "/b"},
       "/usr/bin:/a",
       "/opt/tool/bin:/a:/b:/usr/bin:/a"},
      {"/opt/x", {}, std::nullopt, "/opt:/usr/local/bin:/usr/bin:/bin"},
      {"./x", {}, "/bin", ".:/bin"},
      {"x", {}, "/bin", "/bin"},
  };
  for (const auto& [execPath, extra, path, result] : cases) {
    const ScopedEnv variable("PATH", path);
    const Environment environment = DriverRunner::childEnvironment(execPath, extra);
    EXPECT_EQ(environment.at("PATH"), result);
    EXPECT_FALSE(environment.contains("VERDO_DRIVER_TOKEN"));
    EXPECT_FALSE(environment.contains("VERDO_LLM_API_KEY"));
    EXPECT_EQ(environment.at("VERDO_SERVER_URL"), "http://x");
  }
}

}  // namespace
}  // namespace verdo
