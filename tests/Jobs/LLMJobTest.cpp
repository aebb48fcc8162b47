#include "VerdoDriverCore/Values/PyJSON.h"
#include "tests/Support/DriverFixture.h"
#include "tests/Support/Leaks.h"

#include <openssl/evp.h>

namespace verdo::test {
namespace {

using namespace std::chrono_literals;
using local::JobState;
using local::ProviderRule;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

class LLMJobs : public DriverFixture {
 protected:
  LLMJobs() {
    config.llmKey = service.providerKey();
    config.llmBase = service.providerUrl();
  }

  /// A job that asks for `prompt`; a budget under 10 s leaves no time for a retry.
  std::int64_t addLLM(const std::string& prompt, double budget = 5) {
    const JV payload = JV::Object{{"v", 1},
                                  {"role", "enrich"},
                                  {"model", "m1"},
                                  {"prompt", prompt},
                                  {"timeout_seconds", budget}};
    return addPayload(PyJSON::text(payload));
  }
  std::int64_t addPayload(const std::string& payload) {
    return service.jobs().add({.kind = "llm", .payload = payload});
  }
  void answer(ProviderRule rule) { service.provider().add(std::move(rule)); }
  std::string lastLine(std::int64_t id) {
    doneJob(id);
    const auto lines = service.jobs().lines(id);
    return lines.empty() ? "" : lines.back();
  }
  /// The provider's text, put together again from the chunk lines.
  std::string reply(std::int64_t id) {
    std::string text;
    for (const auto& line : service.jobs().lines(id)) {
      if (!line.starts_with("__LLMCHUNK__")) continue;
      std::string bytes(line.size(), '\0');
      const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(line.data()) + 12,
                                       static_cast<int>(line.size()) - 12);
      EXPECT_GE(size, 0);
      const auto padding = std::count(line.end() - 2, line.end(), '=');
      text.append(bytes, 0, static_cast<std::size_t>(size - padding));
    }
    return text;
  }
  std::string completion(std::int64_t id) {
    for (const auto& request : service.requests().list("complete")) {
      if (request.jobId == id) return request.body;
    }
    return "";
  }
};

TEST_F(LLMJobs, SendOrReportSomethingElse) {
  answer({.content = "hi", .model = "m2", .usage = {{"total_tokens", 3}}});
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
  EXPECT_THAT(texts('i'), Contains(StartsWith("job 1: llm enrich: model=m2 prompt_chars=4 "
                                              "reply_chars=2 0.0s attempt=1")));
}

TEST_F(LLMJobs, HideHowTheProviderFailed) {
  const struct {
    const char* prompt;
    ProviderRule rule;
    const char* category;
    const char* message;
    bool retryable;
  } table[] = {
      {"refused", {.status = 401}, "permission", "provider rejected the key (HTTP 401)", false},
      {"wrong", {.status = 404, .body = "no"}, "validation", "provider HTTP 404: no", false},
      {"later", {.status = 429, .body = "wait"}, "transient", "provider HTTP 429: wait", true},
      {"moved", {.status = 302}, "transient", "unexpected provider HTTP 302", false},
      {"empty", {.content = ""}, "transient", "empty completion (finish_reason=stop)", true},
      {"list",
       {.body = "[]"},
       "transient",
       "unreadable provider reply: JSON value is not an object",
       true},
      {"slow",
       {.never = true, .keepAlive = 20ms},
       "transient",
       "provider timed out after 1s",
       true},
  };
  for (const auto& row : table) {
    auto rule = row.rule;
    rule.match = row.prompt;
    answer(rule);
    addLLM(row.prompt, row.rule.never ? 1 : 5);
  }
  start();
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    EXPECT_EQ(lastLine(id),
              "__LLMEND__" + PyJSON::text(JV::Object{{"ok", false},
                                                     {"category", table[i].category},
                                                     {"message", table[i].message},
                                                     {"retryable", table[i].retryable}}));
    EXPECT_EQ(completion(id), R"({"exit_code": 1, "error": null})");
  }
  EXPECT_EQ(service.requests().count("chat"), std::size(table));
}

TEST_F(LLMJobs, CarryASecretOnOrForgeALogLine) {
  const std::string secrets = service.providerKey() + " " + service.token();
  answer({.match = "bad", .status = 400, .body = "no\n✓ job 7: " + secrets});
  answer({.match = "good", .content = "hi", .model = "m\n" + secrets});
  const auto bad = addLLM("bad");
  const auto good = addLLM("good");
  start();
  EXPECT_EQ(lastLine(bad), R"(__LLMEND__{"ok": false, "category": "validation", "message": )"
                           R"("provider HTTP 400: no\n\u2713 job 7: \u2026 \u2026", )"
                           R"("retryable": false})");
  doneJob(good);
  EXPECT_THAT(texts('i'),
              Contains(HasSubstr("(validation): provider HTTP 400: no\\x0a✓ job 7: … …")));
  EXPECT_THAT(texts('i'), Contains(HasSubstr("model=m\\x0a… … prompt_chars=4")));
}

TEST_F(LLMJobs, RetryTooOftenOrNotAtAll) {
  answer({.match = "once", .count = 1, .status = 500});
  answer({.match = "twice", .count = 2, .status = 500});
  const auto once = addLLM("once", 60);
  const auto twice = addLLM("twice", 60);
  start();
  EXPECT_THAT(lastLine(once), StartsWith(R"(__LLMEND__{"ok": true)"));
  EXPECT_THAT(lastLine(twice), StartsWith(R"(__LLMEND__{"ok": false, "category": "transient")"));
  EXPECT_EQ(service.requests().count("chat"), 4u);
  EXPECT_THAT(texts('i'), Contains(HasSubstr("llm enrich: attempt 1 failed after 0.0s (transient, "
                                             "retryable): provider HTTP 500")));
  EXPECT_THAT(texts('i'), Contains(HasSubstr("attempt=2")));
}

TEST_F(LLMJobs, CallTheProviderWhenTheyCannot) {
  const auto bad = addPayload("");
  const auto keyless = addLLM("x");
  config.llmKey = "";
  start();
  doneJob(bad);
  EXPECT_EQ(completion(bad), R"x({"exit_code": 127, "error": "bad llm payload: ValueError: )x"
                             R"x(Expecting value: line 1 column 1 (char 0)"})x");
  EXPECT_EQ(
      lastLine(keyless),
      R"(__LLMEND__{"ok": false, "category": "config", "message": "no LLM key on this driver )"
      R"(\u2014 re-run the install command with VERDO_LLM_API_KEY", "retryable": false})");
  EXPECT_EQ(completion(keyless), R"({"exit_code": 1, "error": null})");
  EXPECT_EQ(stopAndFinish(), ExitReason::stopped());

  config.llmKey = "key";
  config.llmBase = "ftp://me:pass@provider";
  const auto baseless = addLLM("x");
  start();
  EXPECT_THAT(
      lastLine(baseless),
      HasSubstr(R"("category": "config", "message": "bad LLM base URL: LLM base URL must be )"
                R"(http(s)://host[:port][/path], got ftp://\u2026@provider", "retryable": false)"));
  EXPECT_EQ(service.requests().count("chat"), 0u);
}

TEST_F(LLMJobs, KeepTheProviderCallOpen) {
  enum class End { cancel, stop, lost, revoked };
  const struct {
    End end;
    const char* record;  ///< the completion; "" for none
    const char* text;    ///< in the log
  } table[] = {
      {End::cancel, R"({"exit_code": 0, "error": null})", ": finished with exit None (cancelled)"},
      {End::stop, R"({"exit_code": 143, "error": null})", ": finished with exit 143 (cancelled)"},
      {End::lost, R"({"exit_code": 143, "error": "driver lost the server mid-job"})",
       ": lost the server, dropping the provider call: POST"},
      {End::revoked, "", ": POST /api/driver/jobs/"}};
  answer({.never = true});
  for (const auto& [end, record, text] : table) {
    service.requests().clear();
    service.faults().clearAll();
    // The job shall learn of the revocation, not the next poll.
    if (end == End::revoked) service.faults().add({.endpoint = "poll", .after = 1, .delay = 60s});
    const auto id = addLLM("x", 60);
    start();
    ASSERT_TRUE(service.requests().waitFor("chat", 1, kLong));
    switch (end) {
      case End::cancel:
        service.jobs().cancel(id);
        break;
      case End::stop:
        runner->stop();
        break;
      case End::lost:
        service.faults().add({.endpoint = "lines", .reply = local::FaultReply{.status = 500}});
        break;
      case End::revoked:
        service.driverToken().revoke();
        break;
    }
    ASSERT_TRUE(service.requests().waitForHangUps("chat", 1, kLong)) << text;
    EXPECT_TRUE(log->waitFor("job " + std::to_string(id) + text));
    if (end == End::cancel) {
      const auto closed = service.requests().list("chat").front().hungUp.value();
      std::chrono::duration<double> since = 1s;
      for (const auto& post : service.requests().list("lines")) {
        if (post.replied && *post.replied < closed) since = closed - *post.replied;
      }
      if (!kSanitized) {
        EXPECT_LT(since, 50ms);
      }
    }
    stopAndFinish();
    EXPECT_EQ(completion(id), record);
    service.driverToken().set(config.token);
  }
}

TEST_F(LLMJobs, LoseOrReorderPartsOfALongReply) {
  std::string text;
  while (text.size() < 5'000'000)
    text += "line \"" + std::to_string(text.size()) + "\"\n\té€😀\x01";
  answer({.content = text});
  const auto id = addLLM("long", 60);
  start();
  EXPECT_THAT(lastLine(id), StartsWith(R"(__LLMEND__{"ok": true)"));
  EXPECT_TRUE(reply(id) == text);
}

TEST_F(LLMJobs, TakeALaneOrWaitForOne) {
  answer({.delay = kSanitized ? 5000ms : 1000ms});
  config.maxJobs = 3;
  const auto held = addJob("sleep 100", {.label = "one"});
  addJob("sleep 100", {.label = "two"});
  for (int i = 0; i < 100; ++i) addLLM("call " + std::to_string(i), 60);
  const auto beside = addJob("say a", {.label = "three"});
  start();
  ASSERT_TRUE(service.requests().waitForReply("chat", 100, kLong));
  EXPECT_EQ(service.requests().maxInFlight("chat"), 100u);
  EXPECT_EQ(doneJob(beside).exitCode, 0);
  for (auto id = held + 2; id < beside; ++id) EXPECT_EQ(doneJob(id).exitCode, 0);
  EXPECT_EQ(service.jobs().find(held)->state, JobState::leased);
}

TEST_F(LLMJobs, GetLostWhileTheServerFails) {
  for (const auto delivery : {local::Delivery::whole, local::Delivery::reset}) {
    for (const char* endpoint : {"lines", "complete"}) {
      local::Fault fault;
      fault.endpoint = endpoint;
      fault.probability = 0.05;
      fault.delivery = delivery;
      if (delivery == local::Delivery::whole) fault.reply = local::FaultReply{.status = 500};
      service.faults().add(fault);
    }
  }
  service.hello().patch({{"max_jobs", 2}});
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) addLLM("call " + std::to_string(i), 60);
  const auto one = addJob("say a", {.label = "one"});
  const auto two = addJob("say b", {.label = "two"});
  start();
  ASSERT_TRUE(service.jobs().waitForAllDone(kLong));
  for (int i = 0; i < kCalls; ++i) {
    const auto job = service.jobs().find(i + 1).value();
    EXPECT_EQ(job.exitCode, 0);
    EXPECT_EQ(job.timesLeased, 1u);
    EXPECT_EQ(reply(i + 1), "echo: call " + std::to_string(i));
  }
  EXPECT_EQ(service.jobs().find(one)->exitCode, 0);
  EXPECT_THAT(service.jobs().lines(two), ElementsAre("b"));
}

TEST_F(LLMJobs, KeyCheckMisjudgesAKey) {
  const struct {
    const char* key;
    int status;  ///< of a fault on the key check; 0: none
    ExitReason reason;
    const char* text;
  } table[] = {
      {"provider-key", 0, ExitReason::clean(), "llm key  : …-key accepted by 127.0.0.1"},
      {"wrong-key1", 0,
       ExitReason::llmKeyRejected("the LLM provider at 127.0.0.1 rejected the key …key1"), ""},
      {"provider-key", 503, ExitReason::clean(),
       "could not validate the LLM key against 127.0.0.1: unreachable: HTTP 503 out"},
      {"", 0,
       ExitReason::badConfig("--check-llm: no LLM key — export VERDO_LLM_API_KEY=..., or put "
                             "VERDO_LLM_API_KEY=... in /env (chmod 600). Issue one in the UI."),
       ""}};
  config.checkLLM = true;
  config.dryRun = true;
  config.envFilePath = "/env";
  for (const auto& [key, status, reason, text] : table) {
    service.faults().clearAll();
    if (status != 0) {
      service.faults().add(
          {.endpoint = "models", .reply = local::FaultReply{.status = status, .body = "out"}});
    }
    config.llmKey = key;
    EXPECT_EQ(run(), reason);
    EXPECT_TRUE(*text == 0 || log->has(text)) << text;
  }
}

TEST_F(LLMJobs, KeyCheckLeavesItsThreadForTheWholeRun) {
  config.checkLLM = true;
  config.llmKey = "provider-key";
  start();
  ASSERT_TRUE(service.requests().waitFor("poll", 1, kLong));
  const auto names = threadNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "http"), 1);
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
