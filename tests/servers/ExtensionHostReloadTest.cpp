// SIGHUP: the host reads its TLS pair again and goes on serving; new connections get the new pair,
// and a pair that cannot be used leaves the old one in place.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/servers/ExtensionHostHarness.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;

// A self-signed pair for subject CN=name in folder/name.crt and folder/name.key; false without openssl.
bool makePair(const std::filesystem::path& folder, const std::string& name) {
  // The name goes into the shell command and the subject unquoted, so it has to be a plain word.
  // The key gets no passphrase, so the host can read it unattended.
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name + " -keyout '" +
                              (folder / (name + ".key")).string() + "' -out '" + (folder / (name + ".crt")).string() +
                              "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The subject's common name of the certificate a new connection to port is shown; "" when none.
std::string servedName(int port) {
  // The empty input makes s_client end after the handshake instead of waiting for something to
  // send. The multiline form puts each part of the subject on its own line, which the search below
  // relies on.
  const std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                              " </dev/null 2>/dev/null | openssl x509 -noout -subject -nameopt multiline 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) text += chunk;
  pclose(pipe);
  // The padding is part of openssl's multiline format and has to match to the space, or the name
  // is taken as missing.
  const std::string key = "commonName                = ";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
}

// Sends SIGHUP and waits for the host's note of it, the count-th so far.
std::string hangUp(EchoHost& host, int count) {
  kill(host.process().pid(), SIGHUP);
  for (int i = 0; i < 1000; ++i) {
    // The output is read and counted anew on each turn, because the notes of earlier signals stay
    // in it.
    const std::string err = host.process().errorOutput();
    int seen = 0;
    std::size_t last = std::string::npos;
    for (std::size_t at = err.find("SIGHUP: "); at != std::string::npos; at = err.find("SIGHUP: ", at + 1)) {
      ++seen;
      last = at;
    }
    // A note counts only with its newline, as the pipe may have delivered just its beginning. With
    // count 2 and one note so far, the loop goes on rather than return the old note.
    if (seen >= count && err.find('\n', last) != std::string::npos) return err.substr(last, err.find('\n', last) - last);
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

// Copying leaves the source pair in place for later cases; without overwrite_existing, copy_file
// fails when the target is there.
void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

HttpResponse httpsGet(int port, const std::string& path) {
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(port) + "/multisoap" + path;
  return httpExchange(request);
}

TEST(ExtensionHostReload, SighupGivesNewConnectionsTheNewPairAndKeepsTheOldOneWhenTheNewCannotBeUsed) {
  TempDir dir;
  if (!makePair(dir.path(), "first") || !makePair(dir.path(), "second")) GTEST_SKIP() << "openssl is not available";
  const auto cert = dir.path() / "served.crt";
  const auto key = dir.path() / "served.key";
  replace(dir.path() / "first.crt", cert);
  replace(dir.path() / "first.key", key);
  EchoHost host({"--tls-cert", cert.string(), "--tls-key", key.string()});
  ASSERT_EQ(servedName(host.port()), "first");

  replace(dir.path() / "second.crt", cert);
  replace(dir.path() / "second.key", key);
  // Waiting for the note before connecting matters: a connection made earlier could still be shown
  // the old certificate.
  EXPECT_NE(hangUp(host, 1).find("reloaded the TLS certificate"), std::string::npos);
  EXPECT_EQ(servedName(host.port()), "second");
  EXPECT_EQ(httpsGet(host.port(), "/var?HTTPS").body, "ON");

  struct Case {
    const char* name;
    std::filesystem::path cert;
    std::string keyText;
    std::string noted;
  };
  const Case cases[] = {
      {"a key of another certificate", dir.path() / "first.crt", readText(dir.path() / "second.key"), "cannot be used"},
      {"a key that is no key", dir.path() / "second.crt", "not a key\n", "cannot be used"},
  };
  // One SIGHUP has been noted above. Each further call must ask for one more, or hangUp would
  // return at once with an earlier note.
  int hangUps = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replace(c.cert, cert);
    std::filesystem::remove(key);
    { std::ofstream(key, std::ios::binary) << c.keyText; }
    const std::string note = hangUp(host, ++hangUps);
    EXPECT_NE(note.find(c.noted), std::string::npos) << note;
    EXPECT_NE(note.find("the TLS pair in use is kept"), std::string::npos) << note;
    // In the first case served.crt holds the first certificate, so a reload that took the
    // certificate before checking its key would show "first" here.
    EXPECT_EQ(servedName(host.port()), "second");
    EXPECT_EQ(httpsGet(host.port(), "/var?HTTPS").body, "ON");
  }
  // A file that has gone is reported the same way.
  std::filesystem::remove(key);
  // The certificate on disk is still the valid second one from the last case, so the missing key
  // is the only thing to report.
  EXPECT_NE(hangUp(host, ++hangUps).find("cannot read the TLS key"), std::string::npos);
  EXPECT_EQ(servedName(host.port()), "second");

  // The default action of SIGHUP ends a process, so running after four of them shows that each was
  // handled.
  EXPECT_TRUE(host.process().running());
  EXPECT_EQ(host.process().stop(SIGTERM), 0);
}

// A host without TLS has to handle SIGHUP as well: it notes that there is nothing to reload and
// keeps serving.
TEST(ExtensionHostReload, SighupLeavesAPlainHostServing) {
  EchoHost host;
  EXPECT_NE(hangUp(host, 1).find("no TLS certificate to reload"), std::string::npos);
  EXPECT_EQ(host.get("/var?HTTPS").body, "OFF");
  EXPECT_EQ(host.process().stop(SIGTERM), 0);
}

}  // namespace
}  // namespace multisoap::test
