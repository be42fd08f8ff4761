// extension-host as a program: its command line, loading the extension, threads, TLS and shutdown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "tests/servers/ExtensionHostHarness.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;

// Polls the extension's status line until it contains want; false after the deadline.
bool waitForStatus(const EchoHost& host, const std::string& want, std::chrono::milliseconds timeout = 15s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // This is a plain substring match: "current=1" would also be found in "current=12", so a
    // caller has to pass a text that its own number of requests makes unambiguous.
    if (host.status().find(want) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Each case runs the program to its end and expects the reason on stderr, nothing on stdout and no
// note of listening, so a refusal has to come before the host reports its port.
TEST(ExtensionHostProgram, RefusesWhatItCannotServeWithExitCode2) {
  TempDir dir;
  auto echoCopy = dir.path() / "EchoExtension.so";
  std::filesystem::copy_file(MULTISOAP_ECHO_EXTENSION_PATH, echoCopy);
  // This file exists and can be read, so its case fails in the loading itself, unlike absent.so,
  // whose message must say that there is no such file.
  auto notALibrary = dir.path() / "plain.so";
  std::ofstream(notALibrary) << "not a library\n";
  const std::string echo = echoCopy.string();
  // Only the last case passes this path in its environment, so the file read after the loop holds
  // the calls of that one run.
  const std::string marker = (dir.path() / "marker.txt").string();

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
    std::map<std::string, std::string> env = {};
  };
  // The port cases sit at the edges of the check: "80a" begins with a valid number and must not be
  // taken as 80, and 65536 is one more than the largest port.
  const std::vector<Case> cases = {
      {"no extension", {"--port", "0"}, "--extension is required"},
      {"unknown argument", {"--extension", echo, "--verbose"}, "unknown argument \"--verbose\""},
      {"option without value", {"--extension"}, "--extension needs a value"},
      {"port not a number", {"--extension", echo, "--port", "80a"}, "--port needs a number from 0 to 65535"},
      {"port too large", {"--extension", echo, "--port", "65536"}, "--port needs a number from 0 to 65535"},
      {"host name to listen on", {"--extension", echo, "--listen", "localhost"}, "numeric IPv4 or IPv6 address"},
      {"mount without slash", {"--extension", echo, "--mount", "multisoap"}, "--mount needs a path"},
      {"mount with a trailing slash", {"--extension", echo, "--mount", "/multisoap/"}, "--mount needs a path"},
      {"certificate without key", {"--extension", echo, "--tls-cert", echo}, "--tls-cert and --tls-key go together"},
      {"unreadable certificate",
       {"--extension", echo, "--port", "0", "--tls-cert", "/nonexistent/c.pem", "--tls-key", "/nonexistent/k.pem"},
       "cannot read the TLS certificate \"/nonexistent/c.pem\""},
      {"missing library", {"--extension", (dir.path() / "absent.so").string(), "--port", "0"},
       "cannot load the extension \"" + (dir.path() / "absent.so").string() + "\": no such file"},
      {"not a library", {"--extension", notALibrary.string(), "--port", "0"}, "cannot load the extension"},
      {"missing export", {"--extension", MULTISOAP_MISSING_EXPORT_EXTENSION_PATH, "--port", "0"},
       "does not export TerminateExtension"},
      {"version refused", {"--extension", echo, "--port", "0"}, "returned FALSE from GetExtensionVersion",
       {{"MULTISOAP_ECHO_REFUSE_VERSION", "1"}, {"MULTISOAP_ECHO_MARKER", marker}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = runHostToEnd(c.args, c.env);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("listening"), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
  // A refused extension is unloaded again without being told to terminate.
  EXPECT_EQ(readText(marker), "load\nversion\nunload\n");
}

// The marker shows the order this failure has to keep: the extension is already loaded and has
// given its version when listening fails, so it must be told to terminate before it is unloaded.
TEST(ExtensionHostProgram, PortInUseUnloadsTheExtensionAndExits1) {
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  // The address was bound with port 0, which lets the kernel choose a free one; this call
  // overwrites address with the port it chose.
  getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  TempDir dir;
  auto marker = dir.path() / "marker.txt";
  ProgramRun run = runHostToEnd({"--extension", MULTISOAP_ECHO_EXTENSION_PATH, "--port", port},
                                {{"MULTISOAP_ECHO_MARKER", marker.string()}});
  // Closed only after the run is over, so the port stays taken for as long as the host could try
  // it.
  close(blocker);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot listen on 127.0.0.1 port " + port), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("extension version 2.0, description \"echo fixture\""), std::string::npos) << run.err;
  EXPECT_EQ(readText(marker), "load\nversion\nterminate 2\nunload\n");
}

TEST(ExtensionHostProgram, ServesUnderTheMountItIsGiven) {
  EchoHost host({"--mount", "/apps/echo"});
  HttpRequest request;
  request.url = host.rootUrl("/apps/echo/var?SCRIPT_NAME");
  HttpResponse response = httpExchange(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "/apps/echo");
  EXPECT_EQ(host.get("/var?SCRIPT_NAME").status, 404);  // the default mount is not served as well
}

// A /hold request is answered only after /release, so the count of 40 is reached only if the host
// runs all of them side by side. It must have room for one more besides, as the status polls and
// the release go through the same host.
TEST(ExtensionHostProgram, FortyHeldRequestsAreInTheExtensionAtOnce) {
  EchoHost host;
  constexpr int kClients = 40;
  std::vector<std::future<HttpResponse>> held;
  for (int i = 0; i < kClients; ++i)
    held.push_back(std::async(std::launch::async, [&host] { return host.get("/hold"); }));

  bool allInside = waitForStatus(host, "current=40 entered=40");
  // EXPECT and not ASSERT: leaving the test here would destroy the futures, and a future from
  // std::async waits in its destructor for its request, which nothing would have released.
  EXPECT_TRUE(allInside) << host.status();
  EXPECT_EQ(host.get("/release").body, "released");
  for (auto& response : held) {
    HttpResponse r = response.get();
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, "held");
  }
}

TEST(ExtensionHostProgram, SigtermLetsTheRunningRequestFinishThenUnloads) {
  EchoHost host;
  auto slow = std::async(std::launch::async, [&host] { return host.get("/sleep?700"); });
  // The signal may go out only once the request is inside the extension; sent earlier, it could
  // stop the host before there is a request to finish.
  ASSERT_TRUE(waitForStatus(host, "current=1"));

  EXPECT_EQ(host.process().stop(SIGTERM), 0);
  HttpResponse response = slow.get();
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.body, "slept");
  EXPECT_EQ(host.marker(), "load\nversion\nsleep begin\nsleep end\nterminate 2\nunload\n");
  // The log's last bytes may still be on their way through the pipe.
  auto logged = [&] { return host.process().output().find("\"GET /multisoap/sleep HTTP/1.1\" 200 5 ") != std::string::npos; };
  // Waits two seconds at most, 200 turns of 10 ms. In the line sought, 5 is the length of "slept",
  // and the query ?700 is not part of the logged path.
  for (int i = 0; i < 200 && !logged(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(logged()) << host.process().output();
}

TEST(ExtensionHostProgram, SigintStopsAnIdleHostAndRefusesNewConnections) {
  EchoHost host;
  std::string url = host.url("/status");
  EXPECT_EQ(host.process().stop(SIGINT), 0);
  EXPECT_EQ(host.marker(), "load\nversion\nterminate 2\nunload\n");
  HttpRequest late;
  late.url = url;
  // No HTTP answer has status 0, so this holds only if the exchange brought none.
  EXPECT_EQ(httpExchange(late).status, 0);
}

TEST(ExtensionHostProgram, ServesHttpsWithTheGivenCertificate) {
  TempDir dir;
  auto cert = dir.path() / "cert.pem";
  auto key = dir.path() / "key.pem";
  // The key is written without a passphrase (-nodes), since the host has no option here to be
  // given one. The single quotes keep the paths whole in the shell.
  std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                        key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "openssl is not available";

  EchoHost host({"--tls-cert", cert.string(), "--tls-key", key.string()});
  EXPECT_NE(host.process().errorOutput().find("listening on https://127.0.0.1:"), std::string::npos);
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(host.port()) + "/multisoap/var?HTTPS";
  HttpResponse response = httpExchange(request);
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.body, "ON");
  request.url = host.url("/var?HTTPS");  // plain HTTP to the TLS port
  EXPECT_NE(httpExchange(request).status, 200);
}

}  // namespace
}  // namespace multisoap::test
