#include "LocalService/LocalService.h"
#include "VerdoDriver/Model/CheckupWords.h"
#include "tests/Support/ScopedEnv.h"
#include "tests/Support/ScriptedModel.h"

namespace verdo::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using State = Checkup::State;
using Verdict = Finding::Verdict;

class CheckupTest : public testing::Test {
 protected:
  bool hasFound(const std::vector<std::string>& names) {
    return spinUntil([&] {
      std::vector<std::string> found;
      for (const auto& finding : checkup.findings()) found.push_back(finding.check);
      return found == names;
    });
  }

  const AppLogCapture appLog;
  ScriptedModel app;
  Checkup& checkup = app.model.checkup();
};

TEST_F(CheckupTest, ShowsWhatAnEarlierOneFindsOrWaitsForIt) {
  app.setUp();
  checkup.begin();
  auto& deaf = app.doctor();
  deaf.obeys = false;
  deaf.find(Finding::ok("first", ""));
  ASSERT_TRUE(hasFound({"first"}));
  EXPECT_EQ(checkup.state(), State::running);

  checkup.begin();
  EXPECT_EQ(deaf.stops, 1);
  EXPECT_TRUE(checkup.findings().empty());
  auto& second = app.doctor(2);
  deaf.find(Finding::ok("late", ""));
  deaf.end();
  second.find(Finding::failed("second", "no", "do", "met"));
  ASSERT_TRUE(hasFound({"second"}));
  EXPECT_EQ(checkup.state(), State::running);
  EXPECT_EQ(checkup.report(), "");
  second.end();
  ASSERT_TRUE(spinUntil([&] { return checkup.state() == State::done; }));
  EXPECT_EQ(checkup.failures(), 1u);
  EXPECT_THAT(checkup.report(), testing::AllOf(HasSubstr("second"), Not(HasSubstr("met"))));

  // Closed before the store has told, it has no doctor to wait for; later it is given its time.
  checkup.begin();
  EXPECT_TRUE(checkup.end(0ms));
  app.askStore();
  EXPECT_EQ(app.factory->doctors.size(), 2u);
  EXPECT_EQ(checkup.state(), State::closed);
  checkup.begin();
  auto& third = app.doctor(3);
  third.obeys = false;
  checkup.begin();
  auto& fourth = app.doctor(4);
  fourth.obeys = false;
  EXPECT_FALSE(checkup.end(10ms));
  fourth.end();
  EXPECT_FALSE(checkup.end(10ms));
  third.end();
  EXPECT_TRUE(checkup.end(10s));
  EXPECT_EQ(third.stops + fourth.stops, 2);
  checkup.begin();
  auto& fifth = app.doctor(5);
  app.model.cancelAttempts();
  EXPECT_EQ(fifth.stops, 1);
}

TEST_F(CheckupTest, ExaminesAnotherDriverThanWouldRun) {
  app.setUp();
  app.launch();
  const auto run = app.factory->runs.back()->config;
  checkup.begin();
  const auto seen = app.doctor().options;
  EXPECT_EQ(seen.config.description(), run.description());
  for (const auto& config : {seen.config, run}) {
    EXPECT_EQ(config.token, "token-5a1c");
    EXPECT_EQ(config.llmKey, "sk-0123459f2c");
  }
  EXPECT_EQ(seen.config.clientHeader, run.clientHeader);
  EXPECT_FALSE(seen.thorough);
  EXPECT_FALSE(seen.configurationDefect);
  EXPECT_TRUE(app.model.supervisor().hasCurrentRun());

  app.secrets->isLocked = true;
  checkup.begin();
  const auto locked = app.doctor(2).options;
  EXPECT_EQ(locked.configurationDefect.value().verdict, Verdict::skipped);
  EXPECT_THAT(locked.secretStore().reason, HasSubstr("is locked"));

  app.model.settings().setServerURL("");
  checkup.begin();
  EXPECT_THAT(app.doctor(3).options.configurationDefect.value().remedy, HasSubstr("Connect"));
}

TEST(CheckupWords, SendAUserToACommandLine) {
  const auto words = remediesOfTheApp();
  const auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r] = words;
  for (const auto* remedy :
       {&a, &b, &c, &d, &e, &f, &g, &h, &i, &j, &k, &l, &m, &n, &o, &p, &q, &r}) {
    EXPECT_THAT(*remedy, testing::AllOf(Not(HasSubstr("--")), testing::EndsWith(".")));
  }
}

TEST(CheckupWords, BlameAStoreThatTellsOrTheWrongOne) {
  using Kind = SecretError::Kind;
  const SecretPlace files{SecretPlace::Kind::files, ""};
  const SecretPlace keyring{SecretPlace::Kind::secretService, "keepassxc"};
  const auto reason = [](const auto& place, const auto& error) {
    return secretStoreFinding(place, error).reason;
  };
  EXPECT_THAT(reason(files, std::nullopt), HasSubstr("files that only you can read"));
  EXPECT_THAT(reason(files, SecretError{Kind::failed, 0, ""}), HasSubstr("cannot be read"));
  EXPECT_THAT(reason(keyring, std::nullopt), HasSubstr("keyring is open"));
  EXPECT_THAT(reason(keyring, SecretError{Kind::unavailable, 0, ""}), HasSubstr("not answer"));
}

/// The real doctor, with the desktop's proxy and the certificates that the app was started with.
TEST_F(CheckupTest, ForgetsHowTheAppReachesTheService) {
  const ScopedEnv homeVariable("HOME", app.home.path());
  local::LocalService service;
  service.start();
  const auto proxy = [](const std::string& url) {
    return url.starts_with("https://verdo.invalid") ? "http://ada:s3cret@127.0.0.1:1" : "";
  };
  const auto findings = [&](const std::string& server, const std::string& ca) {
    app.setUp(server);
    const ConfigSource source(app.model.settings(), app.secrets, "http://127.0.0.1:1", "app/1");
    Checkup real({.source = &source,
                  .settings = &app.model.settings(),
                  .factory = std::make_shared<RealDriverFactory>(proxy, Timings{}, ca)});
    real.begin();
    EXPECT_TRUE(spinUntil([&] { return real.state() == State::done; }, 60s));
    EXPECT_THAT(real.report(),
                testing::AllOf(HasSubstr("disk"), Not(HasSubstr("s3cret")), Not(HasSubstr("5a1c")),
                               Not(HasSubstr(app.home.path()))));
    std::map<std::string, Finding> byName;
    for (const auto& finding : real.findings()) byName[finding.check] = finding;
    return byName;
  };
  auto found = findings("https://verdo.invalid", "/no/such.pem");
  EXPECT_THAT(found["configuration"].reason, HasSubstr("/no/such.pem"));
  found = findings("https://verdo.invalid", "");
  EXPECT_EQ(found["proxy"].reason, "no connection to the proxy");
  EXPECT_EQ(found["proxy"].remedy, remediesOfTheApp().proxy);
  found = findings(service.url(), "");
  EXPECT_THAT(found["hello"].reason, HasSubstr("does not accept the driver token"));
  EXPECT_EQ(found["hello"].remedy, remediesOfTheApp().renewToken);
  EXPECT_EQ(service.requests().count("poll"), 0u);
}

}  // namespace
}  // namespace verdo::test
