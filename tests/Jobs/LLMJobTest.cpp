#include "LocalService/Base64.h"
#include "VerdoDriverCore/Values/PyJSON.h"
#include "tests/Support/DriverFixture.h"

namespace verdo::test {
namespace {

using namespace std::chrono_literals;
using local::ProviderRule;
using testing::Contains;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::StartsWith;

class LLMJobs : public DriverFixture {
 protected:
  LLMJobs() {
    config.llmKey = service.providerKey();
    config.llmBase = service.providerUrl();
  }

  /// A job that asks for `prompt`; a budget under 10 s leaves no time for a retry.
  std::int64_t addLLM(const std::string& prompt, double budget = 60) {
    const JV payload = JV::Object{{"v", 1},
                                  {"role", "enrich"},
                                  {"model", "m1"},
                                  {"prompt", prompt},
                                  {"timeout_seconds", budget}};
    return addJob(PyJSON::text(payload), {.kind = "llm"});
  }
  void rule(ProviderRule rule) { service.provider().add(std::move(rule)); }
  std::string lastLine(std::int64_t id) {
    doneJob(id);
    const auto lines = service.jobs().lines(id);
    return lines.empty() ? "" : lines.back();
  }
  /// The provider's text, put together again from the chunk lines.
  std::string reply(std::int64_t id) {
    constexpr std::string_view kMarker = "__LLMCHUNK__";
    std::string text;
    for (const auto& line : service.jobs().lines(id)) {
      if (!line.starts_with(kMarker)) continue;
      text += local::decodeBase64(line.substr(kMarker.size())).value();
    }
    return text;
  }
  std::string completion(std::int64_t id) {
    for (const auto& request : service.requests().list("complete")) {
      if (request.jobId == id) return request.body;
    }
    return "";
  }
  /// The last line of a job that failed.
  static std::string failure(const char* category, const std::string& message, bool retryable) {
    return "__LLMEND__" + PyJSON::text(JV::Object{{"ok", false},
                                                  {"category", category},
                                                  {"message", message},
                                                  {"retryable", retryable}});
  }
};

TEST_F(LLMJobs, SendOrReportSomethingElse) {
  rule({.content = "hi", .model = "m2", .usage = {{"total_tokens", 3}}});
  const auto id = addLLM("grüß");
  start();
  EXPECT_EQ(lastLine(id), R"(__LLMEND__{"ok": true, "model": "m2", "usage": {"total_tokens": 3}})");
  EXPECT_EQ(reply(id), "hi");
  EXPECT_EQ(completion(id), R"({"exit_code": 0, "error": null})");
  const auto asked = service.requests().waitFor("chat", 1, kLong).value();
  EXPECT_EQ(asked.target, "/llm/v1/chat/completions");
  EXPECT_EQ(asked.header("Authorization"), "Bearer " + service.providerKey());
  EXPECT_EQ(asked.header("Accept"), "application/json");
  EXPECT_EQ(asked.header("X-VERDO-Driver-Version"), std::nullopt);
  EXPECT_EQ(asked.body, R"({"model": "m1", "messages": [{"role": "user", )"
                        R"("content": "gr\u00fc\u00df"}], "stream": false})");
  EXPECT_TRUE(log->waitFor("job 1: finished with exit 0"));
  EXPECT_THAT(texts('i'), Contains("job 1 [llm] role=enrich model=m1 (6 bytes prompt)"));
  EXPECT_THAT(texts('i'), Contains(ContainsRegex("^job 1: llm enrich: model=m2 prompt_chars=4 "
                                                 "reply_chars=2 [0-9]\\.[0-9]s attempt=1")));
}

TEST_F(LLMJobs, HideHowTheProviderFailedOrCarryASecretOn) {
  const std::string secrets = service.providerKey() + " " + service.token();
  const std::pair<ProviderRule, std::string> table[] = {
      {{.match = "slow", .never = true, .keepAlive = 20ms},
       failure("transient", "provider timed out after 1s", true)},
      {{.match = "forged", .status = 400, .body = "no\n✓ job 7: " + secrets},
       failure("validation", "provider HTTP 400: no\n✓ job 7: … …", false)},
  };
  for (const auto& [failing, line] : table) {
    rule(failing);
    addLLM(failing.match, failing.never ? 1 : 5);
  }
  rule({.match = "good", .content = "hi", .model = "m\n" + secrets});
  const auto good = addLLM("good");
  start();
  for (std::int64_t id = 1; id < good; ++id) {
    EXPECT_EQ(lastLine(id), table[id - 1].second);
    EXPECT_EQ(completion(id), R"({"exit_code": 1, "error": null})");
  }
  doneJob(good);
  EXPECT_EQ(service.requests().count("chat"), std::size(table) + 1);
  EXPECT_THAT(texts('i'),
              Contains(HasSubstr("(validation): provider HTTP 400: no\\x0a✓ job 7: … …")));
  EXPECT_THAT(texts('i'), Contains(HasSubstr("model=m\\x0a… … prompt_chars=4")));
}

TEST_F(LLMJobs, RetryTooOftenOrNotAtAll) {
  rule({.match = "once", .count = 1, .status = 500});
  rule({.match = "twice", .count = 2, .status = 500});
  const auto once = addLLM("once");
  const auto twice = addLLM("twice");
  start();
  EXPECT_THAT(lastLine(once), StartsWith(R"(__LLMEND__{"ok": true)"));
  EXPECT_THAT(lastLine(twice), StartsWith(R"(__LLMEND__{"ok": false, "category": "transient")"));
  EXPECT_EQ(service.requests().count("chat"), 4u);
  EXPECT_THAT(texts('i'),
              Contains(ContainsRegex("llm enrich: attempt 1 failed after [0-9]\\.[0-9]s "
                                     "\\(transient, retryable\\): provider HTTP 500")));
  EXPECT_THAT(texts('i'), Contains(HasSubstr("attempt=2")));
}

TEST_F(LLMJobs, DieWithAnIdleConnectionOfTheProvider) {
  start();
  doneJob(addLLM("a"));
  service.faults().add({.endpoint = "chat", .count = 1, .delivery = local::Delivery::reset});
  const auto id = addLLM("b");
  lastLine(id);
  EXPECT_EQ(reply(id), "echo: b");
  EXPECT_EQ(service.requests().count("chat"), 3u);
  EXPECT_FALSE(log->has("llm enrich: attempt 1 failed"));
}

TEST_F(LLMJobs, CallTheProviderWhenTheyCannot) {
  const struct {
    const char* key;
    const char* base;
    const char* message;
  } table[] = {
      {"", "", "no LLM key on this driver — re-run the install command with VERDO_LLM_API_KEY"},
      {"key", "ftp://me:pass@provider",
       "bad LLM base URL: LLM base URL must be http(s)://host[:port][/path], got "
       "(a URL with a user name or password)"}};
  for (const auto& [key, base, message] : table) {
    config.llmKey = key;
    config.llmBase = base;
    const auto id = addLLM("x");
    start();
    EXPECT_EQ(lastLine(id), failure("config", message, false));
    EXPECT_EQ(completion(id), R"({"exit_code": 1, "error": null})");
    stopAndFinish();
  }
  EXPECT_EQ(service.requests().count("chat"), 0u);
}

TEST_F(LLMJobs, KeepTheProviderCallOpen) {
  const struct {
    std::function<void(std::int64_t)> end;
    const char* record;  ///< the completion; "" for none
    const char* text;    ///< in the log
  } table[] = {{[&](auto id) { service.jobs().cancel(id); }, R"({"exit_code": 0, "error": null})",
                ": finished with exit None (cancelled)"},
               {[&](auto) { runner->stop(); }, R"({"exit_code": 143, "error": null})",
                ": finished with exit 143 (cancelled)"},
               {[&](auto) { answerWith("lines", 500); },
                R"({"exit_code": 143, "error": "driver lost the server mid-job"})",
                ": lost the server, dropping the provider call: POST"},
               {[&](auto) { service.driverToken().revoke(); }, "", ": POST /api/driver/jobs/"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    forget();
    timings.reportCycle = &row == table ? 1000ms : 60ms;
    rule({.never = true});
    // The job shall learn of a revocation, not the next poll.
    service.faults().add({.endpoint = "poll", .after = 1, .delay = 60s});
    const auto id = addLLM("x");
    start();
    ASSERT_TRUE(service.requests().waitFor("chat", 1, kLong));
    row.end(id);
    ASSERT_TRUE(service.requests().waitForHangUps("chat", 1, kLong));
    EXPECT_TRUE(log->waitFor("job " + std::to_string(id) + row.text));
    if (&row == table) {
      const auto& requests = service.requests();
      const auto told = requests.waitForReply("lines", requests.count("lines"), kLong)->replied;
      EXPECT_LT(*requests.list("chat")[0].hungUp - *told, 500ms) << "at the next heartbeat";
    }
    stopAndFinish();
    EXPECT_EQ(completion(id), row.record);
    service.driverToken().set(config.token);
  }
}

TEST_F(LLMJobs, LoseOrReorderPartsOfALongPromptOrReply) {
  std::string text;
  while (text.size() < 5'000'000)
    text += "line \"" + std::to_string(text.size()) + "\"\n\té€😀\x01";
  const auto id = addLLM(text);
  start();
  EXPECT_THAT(lastLine(id), StartsWith(R"(__LLMEND__{"ok": true)"));
  EXPECT_TRUE(reply(id) == "echo: " + text);
}

TEST_F(LLMJobs, TakeALaneOrWaitForOne) {
  rule({.delay = kSanitized ? 5000ms : 1000ms});
  config.maxJobs = 3;
  const auto held = addJob("sleep 100", {.label = "one"});
  addJob("sleep 100", {.label = "two"});
  for (int i = 0; i < 100; ++i) addLLM("call " + std::to_string(i));
  const auto beside = addJob("say a", {.label = "three"});
  start();
  ASSERT_TRUE(service.requests().waitForReply("chat", 100, kLong));
  EXPECT_EQ(service.requests().maxInFlight("chat"), 100u);
  EXPECT_EQ(doneJob(beside).exitCode, 0);
  for (auto id = held + 2; id < beside; ++id) EXPECT_EQ(doneJob(id).exitCode, 0);
  EXPECT_EQ(service.jobs().find(held)->state, local::JobState::leased);
}

TEST_F(LLMJobs, KeyCheckMisjudgesAKey) {
  const struct {
    const char* key;
    int status;  ///< that the key check is answered with; 0: as usual
    ExitReason reason;
    const char* text;
  } table[] = {
      {"provider-key", 0, ExitReason::clean(), "llm key  : …-key accepted by 127.0.0.1"},
      {"wrong-key1", 0,
       ExitReason::llmKeyRejected("the LLM provider at 127.0.0.1 rejected the key …key1"), ""},
      {"provider-key", 503, ExitReason::clean(),
       "could not validate the LLM key against 127.0.0.1: unreachable: HTTP 503 no"},
      {"", 0,
       ExitReason::badConfig("--check-llm: no LLM key — export VERDO_LLM_API_KEY=..., or put "
                             "VERDO_LLM_API_KEY=... in /env (chmod 600). Issue one in the UI."),
       ""}};
  config.checkLLM = config.dryRun = true;
  config.envFilePath = "/env";
  for (const auto& [key, status, reason, text] : table) {
    forget();
    if (status != 0) answerWith("models", status);
    config.llmKey = key;
    EXPECT_EQ(run(), reason);
    EXPECT_TRUE(log->has(text)) << text;
  }
}

TEST_F(LLMJobs, ServerTextsForgeLogLines) {
  config.serveJobs = 1;
  config.noSweep = true;
  service.hello().patch({{"user", {{"username", "ada\n✓ job 1: done"}, {"id", 7}}}});
  addJob("say a", {.label = "lane\n\x1b[2Jx", .kind = "kind\ny", .taskSpace = "space\r\nz"});
  EXPECT_EQ(run(), ExitReason::clean());
  for (const auto& line : log->lines()) {
    EXPECT_EQ(line.text.find_first_of("\n\r\x1b"), std::string::npos) << line.text;
  }
  EXPECT_TRUE(log->has("ada\\x0a✓ job 1: done (user 7)"));
  EXPECT_TRUE(log->has("job 1 [kind\\x0ay space\\x0d\\x0az]: starting"));
  EXPECT_TRUE(observer->waitFor("started 1 lane\n\x1b[2Jx kind\ny"));
}

}  // namespace
}  // namespace verdo::test
