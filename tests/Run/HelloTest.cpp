#include "VerdoDriverCore/Run/Hello.h"
#include "VerdoDriverCore/Values/JsonReader.h"
#include "tests/Support/DriverFixture.h"

namespace verdo::test {
namespace {

using testing::Contains;
using testing::HasSubstr;

constexpr const char* kHint =
    "driver out of date — re-run the install command from the Browser driver card";

class Hello : public DriverFixture {
 protected:
  Hello() { config.dryRun = true; }
};

TEST_F(Hello, RefusedHelloEndsWithTheWrongReason) {
  const std::string call = "GET /api/driver/hello -> ";
  const std::string noNumber = "ValueError: invalid literal for int(): ";
  const struct {
    int status;
    std::string body;
    int code;
    std::string message;
  } cases[] = {
      {401, "who?", 3, "token rejected: " + call + "401: who?"},
      {426, "old", 6, call + "426: old\n" + kHint},
      {500, std::string(1000, 'e'), 1, call + "500: " + std::string(300, 'e')},
      {200, "[]", 1, call + "JSONDecodeError: body is not an object"},
      {302, "", 1, noNumber + "None"},
      {200, R"({"protocol":"two"})", 1, noNumber + "two"},
      {200, R"({"protocol":2.9})", 1, noNumber + "2.9"},
      {200, R"({"protocol":3})", 6,
       std::string("server speaks driver protocol 3, this driver speaks 2 — ") + kHint},
      {200, R"({"protocol":"2"})", 0, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.message);
    forget();
    answerWith("hello", row.status, row.body);
    const auto reason = run();
    EXPECT_EQ(reason.code(), row.code);
    EXPECT_EQ(reason.message(), row.message);
    EXPECT_EQ(service.requests().count(), 1u);
    EXPECT_EQ(observer->events().empty(), row.code != 0);
  }
}

TEST_F(Hello, UnusableSettingStopsTheDriverOrClosesForeignSpaces) {
  config.dryRun = false;
  setSpaces({"mine", "u1-a"});
  service.hello().patch({{"space_pattern", "("}, {"max_jobs", 0}});
  start();
  EXPECT_TRUE(service.requests().waitFor("poll", 1, kLong));
  EXPECT_THAT(spaces(), testing::ElementsAre("mine"));
  EXPECT_TRUE(log->has("serving up to 1 job(s) at once"));
  EXPECT_THAT(texts('w'),
              Contains(testing::StartsWith("space_pattern of the server is unusable (")));
}

TEST_F(Hello, TinyIntervalSpinsTheReaperOrLetsNoSpaceBeClosed) {
  const JV reply = parseJson(R"({"protocol": 2, "idle_close_seconds": 1e-9,
                                 "reap_interval_seconds": 1e-9, "cleanup_timeout_seconds": 1e-9})");
  const auto hello = std::get<verdo::Hello>(verdo::Hello::from(reply, {}));
  EXPECT_EQ(hello.idleClose, 1);
  EXPECT_EQ(hello.reapInterval, 1);
  EXPECT_EQ(hello.cleanupTimeout, 1);
}

TEST_F(Hello, PassesTheProxyBy) {
  config.server = "http://verdo.invalid/";
  config.insecure = true;
  config.proxyFor = [this](const std::string& url) {
    return url == "http://verdo.invalid" ? service.url() : "";
  };
  // The service, in the proxy's place, refuses to be another host.
  EXPECT_THAT(run().message(), HasSubstr("GET /api/driver/hello -> 421"));
}

TEST_F(Hello, LlmKeyItselfReachesTheServer) {
  config.llmKey = "sk-provider-key-7890";
  config.llmBase = "https://provider.example/base//";
  config.clientHeader = "tests/1";
  EXPECT_EQ(run(), ExitReason::clean());
  const auto request = service.requests().list("hello").at(0);
  EXPECT_EQ(request.header("X-VERDO-Driver-LLM"),
            R"({"present": true, "last4": "7890", "base_url": "https://provider.example/base"})");
  EXPECT_EQ(request.header("X-VERDO-Driver-Client"), "tests/1");
  for (const auto& [name, value] : request.headers)
    EXPECT_THAT(value, Not(HasSubstr("provider-key")));
  EXPECT_THAT(texts('w'), Not(Contains(HasSubstr("llm key"))));
}

TEST_F(Hello, PasswordInTheProvidersUrlReachesTheServerOrTheLog) {
  config.llmKey = "sk-provider-key-7890";
  config.checkLLM = true;
  for (const char* base : {"https://ada:s3cret@127.0.0.1:1/v1", "ftp://ada:s3cret@provider/"}) {
    SCOPED_TRACE(base);
    forget();
    service.requests().clear();
    config.llmBase = base;
    EXPECT_EQ(run(), ExitReason::clean());
    EXPECT_THAT(service.requests().list("hello").at(0).header("X-VERDO-Driver-LLM").value_or(""),
                HasSubstr("(a URL with a user name or password)"));
    EXPECT_THAT(texts('w'), Contains(HasSubstr("could not validate the LLM key against")));
    EXPECT_THAT(texts('w'), Not(Contains(HasSubstr("s3cret"))));
  }
}

TEST_F(Hello, QueryInAUrlFailsTheHelloOrEachJobOrIsRepeated) {
  const std::string server = std::exchange(config.server, "https://verdo.example/?key=s3cret");
  EXPECT_EQ(run(), ExitReason::badConfig("a server URL must not hold a query or fragment; "
                                         "leave out what begins with ? or #"));
  config.server = server;
  for (const char* base : {"https://provider/v1?key=s3cret", "https://provider/v1#/"}) {
    config.llmBase = base;
    EXPECT_EQ(run(), ExitReason::badConfig("an LLM base URL must not hold a query or fragment; "
                                           "leave out what begins with ? or #"));
  }
  EXPECT_EQ(service.requests().count(), 0u);
}

}  // namespace
}  // namespace verdo::test
