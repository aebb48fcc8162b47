#include "VerdoDriverCore/Doctor/Doctor.h"
#include "VerdoDriverCore/Doctor/Report.h"
#include "tests/Support/Certificates.h"
#include "tests/Support/DriverFixture.h"
#include "tests/Support/Listener.h"
#include "tests/Support/Misbehaviour.h"

#include <any>
#include <ctime>
#include <limits>

#include <fmt/chrono.h>

namespace verdo::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using Verdict = Finding::Verdict;

constexpr const char* kProviderSecret = "sk-provider-key-7890";

/// Answers one connection with these bytes, whatever it says.
class OneReply {
 public:
  explicit OneReply(std::string reply)
      : thread_([this, reply = std::move(reply)] {
          const UniqueFd connection = listener_.accept();
          char request[4096];
          if (::recv(connection.get(), request, sizeof request, 0) <= 0) return;
          ::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
        }) {}
  ~OneReply() {
    // In case that nobody has come.
    const UniqueFd visitor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto& address = listener_.address();
    ::connect(visitor.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::shutdown(visitor.get(), SHUT_RDWR);
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }

 private:
  Listener listener_;
  std::thread thread_;
};

class DoctorTest : public DriverFixture {
 protected:
  DoctorTest() { begin(); }

  void TearDown() override {
    kept_.clear();
    DriverFixture::TearDown();
  }

  /// As the fixture began.
  void begin() {
    kept_.clear();
    forget();
    service.driverToken().set(config.token);
    options = {};
    options.config = config;
    options.cache = path("cache");
    options.timings = timings;
    options.timings.helloTimeout = 5s;
    options.executorTimeout = 20s;
    options.minFreeSpace = 1;
  }

  /// Lives until the row is done.
  template <typename Thing, typename... Arguments>
  Thing& keep(Arguments&&... arguments) {
    auto thing = std::make_shared<Thing>(std::forward<Arguments>(arguments)...);
    kept_.push_back(thing);
    return *thing;
  }

  /// The server to ask is one with such a certificate, which is trusted or not.
  void askTls(const Certificates::Options& asked, bool isTrusted) {
    const auto& certificates = keep<Certificates>(asked);
    auto& server = keep<local::LocalService>(
        local::LocalServiceOptions{.token = config.token,
                                   .certificate = certificates.certificate(),
                                   .privateKey = certificates.privateKey()});
    server.start();
    options.config.server = server.url();
    if (isTrusted) options.config.caCertPath = certificates.authority();
  }

  /// A port that nothing listens on.
  static std::string refusing() { return "127.0.0.1:" + std::to_string(Listener().port()); }
  /// One that takes connections and says nothing.
  std::string silent() {
    options.timings.helloTimeout = 300ms;
    return "127.0.0.1:" + std::to_string(keep<Listener>(8).port());
  }
  /// One that nobody gets through to: what it has room for has come.
  std::string unreachable() {
    options.timings.helloTimeout = 300ms;
    const auto& full = keep<Listener>(0);
    for (int i = 0; i < 2; ++i) {
      const auto& visitor =
          keep<UniqueFd>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      ::connect(visitor.get(), reinterpret_cast<const sockaddr*>(&full.address()),
                sizeof full.address());
    }
    return "127.0.0.1:" + std::to_string(full.port());
  }
  void askThroughProxy(const std::string& proxy) {
    options.config.server = "https://verdo.invalid";
    keep<ScopedEnv>("https_proxy", proxy);
  }
  /// The hello is answered so.
  void answer(int status, const std::string& body,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    service.faults().add({.endpoint = "hello",
                          .reply = local::FaultReply{
                              .status = status, .body = body, .headers = std::move(headers)}});
  }
  std::string goodHello() const { return service.hello().value().dump(); }
  void run(const std::string& role) { options.config.execCommand = roleCommand(role); }

  std::vector<Finding> examine() {
    Doctor doctor(options);
    return doctor.run();
  }

  struct Situation {
    const char* name;
    std::function<void()> arrange;
    const char* check;  ///< the only one that is not well
    Verdict verdict;
    const char* reason;
  };
  /// Each situation is told by its cause, and by nothing else.
  void expectCauses(const std::vector<Situation>& situations) {
    for (const auto& row : situations) {
      SCOPED_TRACE(row.name);
      begin();
      row.arrange();
      const auto findings = examine();
      bool isBehind = false;  // the cause
      for (const auto& finding : findings) {
        const auto text = textOf(finding);
        SCOPED_TRACE(text);
        for (const auto& secret : {config.token, std::string("s3cret")}) {
          EXPECT_THAT(text, Not(HasSubstr(secret)));
        }
        if (finding.check == row.check) {
          isBehind = true;
          EXPECT_EQ(finding.verdict, row.verdict);
          EXPECT_THAT(finding.reason, HasSubstr(row.reason));
          EXPECT_NE(finding.remedy, "");
        } else {
          EXPECT_TRUE(finding.verdict == Verdict::ok || finding.verdict == Verdict::skipped);
          if (finding.verdict == Verdict::skipped) {
            EXPECT_THAT(finding.reason, testing::StartsWith("not tried: "));
          }
        }
      }
      EXPECT_TRUE(isBehind);
      EXPECT_EQ(Doctor::isHealthy(findings), row.verdict == Verdict::warning);
    }
  }

  Doctor::Options options;

 private:
  std::vector<std::any> kept_;
};

TEST_F(DoctorTest, CallsAHealthyDriverIll) {
  const auto now = std::time(nullptr);
  answer(200, goodHello(),
         {{"Date", fmt::format("{:%a, %d %b %Y %H:%M:%S GMT}", fmt::gmtime(now))}});
  addJob("say a");
  options.config.llmKey = service.providerKey();
  options.config.llmBase = service.providerUrl();
  options.secretStore = [] { return Finding::ok("secret store", "open"); };
  std::vector<std::string> order;
  for (const auto& finding : examine()) {
    order.push_back(finding.check);
    EXPECT_EQ(finding.verdict, Verdict::ok) << textOf(finding);
  }
  EXPECT_THAT(order, ElementsAre("configuration", "server address", "name resolution", "proxy",
                                 "connection", "TLS", "clock", "hello", "executor", "LLM key",
                                 "secret store", "disk"));
  // And the job still waits for a driver.
  for (const char* endpoint : {"poll", "lines", "complete", "chat"}) {
    EXPECT_EQ(service.requests().count(endpoint), 0u) << endpoint;
  }
}

TEST_F(DoctorTest, BlamesAnotherPartOfTheWay) {
  const auto failed = Verdict::failed;
  expectCauses({
      {"no such name", [&] { options.config.server = "https://verdo.invalid"; }, "name resolution",
       failed, "verdo.invalid cannot be resolved"},
      {"an excepted name is the proxy's",
       [&] {
         askThroughProxy("http://ada:s3cret@" + refusing());
         keep<ScopedEnv>("no_proxy", "verdo.invalid");
       },
       "name resolution", failed, "cannot be resolved"},
      {"no such proxy", [&] { askThroughProxy("http://proxy.invalid:3128"); }, "proxy", failed,
       "the proxy's name cannot be resolved"},
      {"no proxy there", [&] { askThroughProxy("http://ada:s3cret@" + refusing()); }, "proxy",
       failed, "no connection to the proxy"},
      {"the desktop's proxy is not there",
       [&] {
         options.config.server = "https://verdo.invalid";
         options.config.proxyFor = [](const std::string&) {
           return "http://ada:s3cret@" + refusing();
         };
       },
       "proxy", failed, "no connection to the proxy"},
      {"the proxy is silent", [&] { askThroughProxy("http://" + silent()); }, "proxy", failed,
       "does not answer as one"},
      {"the proxy wants a password",
       [&] {
         askThroughProxy("http://" + keep<OneReply>("HTTP/1.1 407 No\r\nProxy-Authenticate: Basic "
                                                    "realm=\"p\"\r\nContent-Length: 0\r\n\r\n")
                                         .address());
       },
       "proxy", failed, "asks for a user name and a password"},
      {"the proxy of plain http wants one",
       [&] {
         options.config.server = "http://verdo.invalid";
         options.config.insecure = true;
         options.config.proxyFor = [this](const std::string&) {
           return "http://" +
                  keep<OneReply>("HTTP/1.1 407 No\r\nContent-Length: 0\r\n\r\n").address();
         };
       },
       "proxy", failed, "asks for a user name and a password"},
      {"the proxy refuses",
       [&] {
         askThroughProxy("http://" +
                         keep<OneReply>("HTTP/1.1 403 No\r\nContent-Length: 0\r\n\r\n").address());
       },
       "proxy", failed, "does not let through to the server (status 403)"},
      {"refused port", [&] { options.config.server = "http://" + refusing(); }, "connection",
       failed, "nothing listens on port"},
      {"packets are dropped", [&] { options.config.server = "http://" + unreachable(); },
       "connection", failed, "cannot be reached"},
      {"silent port", [&] { options.config.server = "http://" + silent(); }, "hello", failed,
       "connected, but no reply came"},
      {"silent TLS port", [&] { options.config.server = "https://" + silent(); }, "TLS", failed,
       "the handshake failed"},
      {"no TLS", [&] { options.config.server = "https" + service.url().substr(4); }, "TLS", failed,
       "no TLS on this port"},
      {"self-signed", [&] { askTls({}, false); }, "TLS", failed, "self-signed"},
      {"another authority",
       [&] {
         askTls({}, false);
         options.config.caCertPath = keep<Certificates>().authority();
       },
       "TLS", failed, "not signed by those in the CA file"},
      {"another name", [&] { askTls({.name = "DNS:other.example"}, true); }, "TLS", failed,
       "made out to another name than 127.0.0.1"},
      {"expired", [&] { askTls({.from = -7200, .until = -3600}, true); }, "TLS", failed,
       "has expired, by this computer's clock: 2"},
      {"not valid yet", [&] { askTls({.from = 3600}, true); }, "TLS", failed, "not valid yet"},
      {"the clock is an hour fast",
       [&] {
         const auto then = fmt::gmtime(std::time(nullptr) - 3600);
         answer(200, goodHello(), {{"Date", fmt::format("{:%a, %d %b %Y %H:%M:%S GMT}", then)}});
       },
       "clock", Verdict::warning, "60 minutes ahead"},
  });
}

TEST_F(DoctorTest, TakesAnyAnswerForTheServices) {
  const auto failed = Verdict::failed;
  const auto withProtocol = [](int protocol) {
    return fmt::format(R"({{"protocol": {}}})", protocol);
  };
  expectCauses({
      {"revoked", [&] { service.driverToken().revoke(); }, "hello", failed,
       "does not accept the driver token"},
      {"old driver", [&] { answer(426, "no"); }, "hello", failed, "the driver is out of date"},
      {"newer service", [&] { answer(200, withProtocol(3)); }, "hello", failed,
       "the driver is out of date"},
      {"older service", [&] { answer(200, withProtocol(1)); }, "hello", failed,
       "the service is out of date"},
      {"wrong path", [&] { options.config.server += "/elsewhere"; }, "hello", failed,
       "no Verdo service at this address"},
      {"captive portal", [&] { answer(200, "<html>Pay</html>", {{"Content-Type", "text/html"}}); },
       "hello", failed, "a web page answered"},
      {"captive portal elsewhere",
       [&] { answer(302, "", {{"Location", "http://portal.example/"}}); }, "hello", failed,
       "a web page answered"},
      {"another service", [&] { answer(200, "{}"); }, "hello", failed, "no Verdo service"},
      {"out of order", [&] { answer(503, "no"); }, "hello", failed, "out of order (status 503)"},
      {"busy", [&] { answer(429, "no"); }, "hello", failed, "come later"},
      {"no header", [&] { options.config.clientHeader = "a\nb"; }, "hello", failed,
       "could not be made"},
  });
}

TEST_F(DoctorTest, OverlooksWhatIsWrongOnThisComputer) {
  const auto failed = Verdict::failed;
  const auto withKey = [&](const std::string& key, const std::string& base) {
    options.config.llmKey = key;
    options.config.llmBase = base;
  };
  const TempDir files;
  files.write("program", "");
  std::filesystem::permissions(files.path(), std::filesystem::perms{0777});
  expectCauses({
      {"plain http", [&] { options.config.server = "http://verdo.example"; }, "server address",
       failed, "plain http to another computer"},
      {"user", [&] { options.config.server = "https://ada:s3cret@verdo.example"; },
       "server address", failed, "must not hold a user name"},
      {"query", [&] { options.config.server = "https://verdo.example/?a"; }, "server address",
       failed, "must not hold a query"},
      {"no URL", [&] { options.config.server = "verdo.example"; }, "server address", failed,
       "not an http(s):// URL"},
      {"no token", [&] { options.config.token.clear(); }, "configuration", failed,
       "no driver token"},
      {"no CA file", [&] { options.config.caCertPath = "/no/such.pem"; }, "configuration", failed,
       "/no/such.pem is of no use"},
      {"open directory", [&] { options.envFile = files.write("driver.env", ""); }, "configuration",
       Verdict::warning, "others may replace the files"},
      {"executor missing", [&] { options.config.execCommand = "no-such-program"; }, "executor",
       failed, "executor not found: no-such-program"},
      {"executor unreadable", [&] { options.config.execCommand = "a 'b"; }, "executor", failed,
       "cannot be split"},
      {"executor not executable", [&] { options.config.execCommand = files / "program"; },
       "executor", failed, "program may not be executed"},
      {"executor of another system",
       [&] {
         options.config.execCommand = files.write("alien",
                                                  "\x7f"
                                                  "ELF",
                                                  std::filesystem::perms{0700});
       },
       "executor", failed, "cannot be started"},
      {"executor hangs",
       [&] {
         hangOn("list");
         options.executorTimeout = 500ms;
       },
       "executor", failed, "gives no answer within"},
      {"executor fails", [&] { run("exit 3"); }, "executor", failed, "ends with status 3"},
      {"executor prints rubbish", [&] { run("print " + config.token + " '' 0"); }, "executor",
       failed, "not as a browser executor does"},
      {"executor prints broken spaces", [&] { run("print __SPACES__[ '' 0"); }, "executor", failed,
       "not as a browser executor does"},
      {"key rejected", [&] { withKey(kProviderSecret, service.providerUrl()); }, "LLM key", failed,
       "the provider rejects it"},
      {"provider away", [&] { withKey(kProviderSecret, "http://" + refusing()); }, "LLM key",
       Verdict::warning, "could not be asked"},
      {"provider with a query", [&] { withKey(kProviderSecret, "http://a/?b"); }, "LLM key", failed,
       "must not hold a query"},
      {"provider is none", [&] { withKey(kProviderSecret, "ftp://a/"); }, "LLM key", failed,
       "address is of no use"},
      {"cache in a file", [&] { options.cache = files / "program/cache"; }, "disk", failed,
       "cannot be kept"},
      {"disk full", [&] { options.minFreeSpace = std::numeric_limits<std::uintmax_t>::max(); },
       "disk", failed, "the disk is full"},
  });
}

TEST_F(DoctorTest, ThoroughnessMissesAProxyOrEatsAJob) {
  const auto thorough = [&](local::Fault fault) {
    return [this, fault] {
      options.thorough = true;
      options.config.pollWait = 1;
      service.faults().add(fault);
    };
  };
  using local::Delivery;
  const local::FaultReply timeout{.status = 504, .body = "no"};
  expectCauses({
      {"a proxy gives up", thorough({.endpoint = "poll", .delay = 300ms, .reply = timeout}),
       "long poll", Verdict::warning, "a proxy on the way ends long polls after 0 s"},
      {"a firewall cuts",
       thorough({.endpoint = "poll", .delay = 300ms, .delivery = Delivery::close}), "long poll",
       Verdict::failed, "cuts long polls off"},
      {"nobody holds polls",
       thorough({.endpoint = "poll", .reply = local::FaultReply{.status = 204}}), "long poll",
       Verdict::warning, "was answered after 0.0 s"},
      {"small bodies only", thorough(local::bodyLimit("lines", 1 << 20)), "large bodies",
       Verdict::warning, "posts of 1 MiB through, but none of 2 MiB"},
      {"large bodies are cut off",
       thorough({.endpoint = "lines", .bodyOver = 100'000, .delivery = Delivery::reset}),
       "large bodies", Verdict::warning, "posts of 64 KiB through"},
      {"no bodies", thorough(local::bodyLimit("lines", 1000)), "large bodies", Verdict::failed,
       "not even posts of 64 KiB"},
      {"a job comes",
       [&] {
         thorough({.endpoint = "files"})();
         addJob("say a", {.label = "mail"});
       },
       "long poll", Verdict::warning, "came, which ended the poll; it was not acknowledged"},
  });
  // The job of the last row has heard nothing.
  for (const auto& request : service.requests().list("lines")) {
    EXPECT_THAT(request.target, testing::EndsWith("/jobs/0/lines"));
  }
  EXPECT_EQ(service.requests().count("complete"), 0u);

  begin();
  thorough({.endpoint = "files"})();
  std::vector<std::string> last;
  for (const auto& finding : examine()) last.push_back(textOf(finding));
  EXPECT_THAT(last.at(last.size() - 2), HasSubstr("a poll may wait for 1 s"));
  EXPECT_THAT(last.back(), HasSubstr("posts of 8 MiB come through"));
}

TEST_F(DoctorTest, StopIsWaitedForOrBlamed) {
  const struct {
    std::function<void()> arrange;
    std::function<bool()> hasCome;
  } rows[] = {
      {[&] { service.faults().add({.endpoint = "hello", .delay = 20s}); },
       [&] { return service.requests().waitFor("hello", 1, kLong).has_value(); }},
      {[&] { hangOn("list"); }, [&] { return hangs(); }},
      {[&] { service.faults().add({.endpoint = "models", .delay = 20s}); },
       [&] { return service.requests().waitFor("models", 1, kLong).has_value(); }},
  };
  for (const auto& row : rows) {
    begin();
    options.config.llmKey = service.providerKey();
    options.config.llmBase = service.providerUrl();
    options.timings.helloTimeout = 20s;
    row.arrange();
    Doctor doctor(options);
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
      EXPECT_TRUE(row.hasCome());
      stopped = std::chrono::steady_clock::now();
      doctor.stop();
    });
    const auto findings = doctor.run();
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
    EXPECT_TRUE(Doctor::isHealthy(findings));
    EXPECT_EQ(findings.back().reason, "not tried: stopped");
  }
}

TEST_F(DoctorTest, ReportTellsStrangersTooMuch) {
  const std::string program = path("no-such-program");
  const std::function<void()> situations[] = {
      [&] { askThroughProxy("http://ada:pr0xypass@proxy.invalid:3128"); },
      [&] { options.config.server = "https://ada:s3rverpass@verdo.example"; },
      [&] { options.config.server = "https://verdo.example/?s3rverpass"; },
      [&] { answer(302, "", {{"Location", "http://portal.example/?" + config.token}}); },
      [&] { answer(503, "proxy.invalid: " + config.token + kProviderSecret); },
      [&] { run("print " + config.token + " " + home() + " 1"); },
      [&] { options.config.caCertPath = home() + "/no.pem"; },
      [&] { options.config.execCommand = "https://portal.example/" + config.token; },
      [&] { options.cache = "/dev/null/" + config.token + home(); },
  };
  for (const auto& arrange : situations) {
    begin();
    options.config.llmKey = kProviderSecret;
    options.config.llmBase = "https://ada:pr0xypass@provider.invalid/v1";
    options.config.execCommand = program;
    arrange();
    const auto report = reportOf(examine(), options.config);
    for (const auto& told :
         {config.token, std::string(kProviderSecret), std::string("…7890"), home(),
          std::string("pr0xypass"), std::string("s3rverpass"), std::string("ada:"),
          std::string(".invalid:"), std::string("proxy.invalid"), std::string("provider.invalid"),
          std::string("portal.example"), std::string("local (")}) {
      EXPECT_THAT(report, Not(HasSubstr(told)));
    }
    EXPECT_THAT(report, HasSubstr("✗ failed"));
    EXPECT_THAT(report,
                testing::AnyOf(HasSubstr("server: 127.0.0.1"), HasSubstr("server: verdo.invalid"),
                               HasSubstr("server: verdo.example")));
  }
}

}  // namespace
}  // namespace verdo::test
