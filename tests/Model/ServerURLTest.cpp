#include "VerdoDriver/Model/DriverSupervisor.h"
#include "VerdoDriver/Model/LegacyDriverMigration.h"
#include "VerdoDriver/Model/PairFlow.h"
#include "VerdoDriver/Model/PairingClient.h"
#include "VerdoDriver/Model/ServerURL.h"
#include "VerdoDriver/Model/UpdateChecker.h"
#include "tests/Support/AppFixture.h"

namespace verdo::test {
namespace {

using testing::Each;
using testing::HasSubstr;
using testing::Not;

constexpr const char* kPassword = "a server URL must not hold a user name or password";

TEST(ServerURL, IsJudgedWrongly) {
  const struct {
    const char* text;
    bool insecure;
    const char* result;  ///< the URL, or the refusal
  } table[] = {
      {" \t https://s.example/// \n", false, "https://s.example"},
      {"http://127.0.0.1:8765/", false, "http://127.0.0.1:8765"},
      {"http://s.example", true, "http://s.example"},
      {" // ", false, "Enter the server URL."},
      {"HTTPS://x", false, "The server URL must start with https:// (got HTTPS://x)."},
      {"https:///path", false, "https:///path is not a valid URL."},
      {"https://s.example/a@b", false, "https://s.example/a@b"},
      {"https://ada:pw@s.example", true, kPassword},
      {"FTP://ada:pw@s.example", true, kPassword},
      {"https://s.example/?key=s3cret", false,
       "a server URL must not hold a query or fragment; leave out what begins with ? or #"},
      {"https://s\\.example", false, "https://s\\.example is not a valid URL."},
  };
  for (const auto& [text, insecure, result] : table) {
    const auto url = validateServerURL(text, insecure);
    EXPECT_EQ(url ? *url : url.error().message, result);
  }
  EXPECT_FALSE(validateServerURL("http://s.example", false));
}

// Whoever takes an address is given one with a password, as an edited settings file may hold it.
class ServerURLInUse : public AppFixture {};

TEST_F(ServerURLInUse, LogsAPassword) {
  const std::string url = "HTTP://ada:pass@127.0.0.1:1/";
  const auto client = std::make_shared<PairingClient>("app/1");
  UpdateChecker checker("1.0.0");
  int answers = 0;
  client->start(url, true, "box", [&](const auto&) { ++answers; });
  client->poll(url, true, "code", [&](const auto&) { ++answers; });
  checker.check(url, true, [&](const auto&) { ++answers; });
  EXPECT_TRUE(spinUntil([&] { return answers == 3; }));

  PairFlow flow(client, [](const auto&) {}, [] { return "box"; }, log, clock);
  flow.start(url, true, {});
  DriverSupervisor supervisor(factory, log, clock);
  supervisor.start([&](const auto& reply) { reply(DriverConfig(url, "token")); });
  settings.setServerURL(url);
  std::filesystem::create_directories(home / ".config/verdo");
  std::filesystem::create_directories(home / "Library/LaunchAgents/com.verdo.driver.plist");
  home.write(".config/verdo/driver.env", "VERDO_SERVER_URL=" + url);
  const auto install = LegacyDriverMigration(home.path(), home / "none", 501).detect();
  EXPECT_THAT(install.value().server.value(), Not(HasSubstr("pass@")));

  EXPECT_THAT(appLog.lines(), Each(Not(HasSubstr("pass@"))));
  EXPECT_THAT(log->lines(), Each(Not(HasSubstr("pass@"))));
  EXPECT_GE(appLog.lines().size(), 6u);
  EXPECT_EQ(log->lines().size(), 1u);
}

}  // namespace
}  // namespace verdo::test
