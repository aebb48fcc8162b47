#include "tests/Support/DriverFixture.h"

namespace verdo::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

constexpr const char* kHint =
    "driver out of date — re-run the install command from the Browser driver card";

class Hello : public DriverFixture {
 protected:
  Hello() { config.dryRun = true; }
  void forget() {
    log = std::make_shared<RecordingLog>();
    observer = std::make_shared<RecordingObserver>();
    service.faults().clearAll();
    service.requests().clear();
  }
};

TEST_F(Hello, RefusedHelloEndsWithTheWrongReason) {
  struct Case {
    local::Fault fault;
    int code;
    std::string message;
  };
  const auto reply = [](int status, std::string body) {
    return local::Fault{.reply = local::FaultReply{.status = status, .body = std::move(body)}};
  };
  const std::string call = "GET /api/driver/hello -> ";
  const Case cases[] = {
      {reply(401, "who?"), 3, "token rejected: " + call + "401: who?"},
      {reply(426, "old"), 6, call + "426: old\n" + kHint},
      {reply(500, std::string(1000, 'e')), 1, call + "500: " + std::string(300, 'e')},
      {reply(200, "[]"), 1, call + "JSONDecodeError: body is not an object"},
      {reply(302, ""), 1, "ValueError: invalid literal for int(): None"},
      {reply(204, ""), 1, "ValueError: invalid literal for int(): None"},
      {reply(200, R"({"protocol":"two"})"), 1, "ValueError: invalid literal for int(): two"},
      {reply(200, R"({"protocol":null})"), 1, "ValueError: invalid literal for int(): None"},
      {reply(200, R"({"protocol":3})"), 6,
       std::string("server speaks driver protocol 3, this driver speaks 2 — ") + kHint},
      {reply(200, R"({"protocol":"2"})"), 0, ""},
      {reply(200, R"({"protocol":2.9})"), 1, "ValueError: invalid literal for int(): 2.9"},
  };
  for (auto row : cases) {
    SCOPED_TRACE(row.message);
    forget();
    row.fault.endpoint = "hello";
    service.faults().add(row.fault);
    const auto reason = run();
    EXPECT_EQ(reason.code(), row.code);
    EXPECT_EQ(reason.message(), row.message);
    EXPECT_EQ(service.requests().count(), 1u);
    EXPECT_EQ(observer->events().empty(), row.code != 0);
  }
}

TEST_F(Hello, UnusableSpacePatternStopsTheDriverOrClosesForeignSpaces) {
  config.dryRun = false;
  for (const char* pattern : {"(", "[a", "*", "(?<n>x)(?<n>y)"}) {
    SCOPED_TRACE(pattern);
    forget();
    setSpaces({"mine", "u1-a"});
    service.hello().patch({{"space_pattern", pattern}});
    start();
    EXPECT_TRUE(service.requests().waitFor("poll", 1, kLong));
    EXPECT_THAT(spaces(), ElementsAre("mine"));
    EXPECT_EQ(stopAndFinish(), ExitReason::stopped());
    EXPECT_THAT(texts('w'), Contains(StartsWith("space_pattern of the server is unusable (")));
  }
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

}  // namespace
}  // namespace verdo::test
