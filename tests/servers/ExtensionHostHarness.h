// extension-host serving one of the test extensions from a fresh folder, for the host's own tests.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {

// The echo extension (or another test extension) copied into a temp folder and served under
// /multisoap on a free port. The echo extension appends its life events ("load", "version",
// "terminate N", "unload", ...) to markerPath().
class EchoHost {
 public:
  explicit EchoHost(std::vector<std::string> extraArgs = {}, std::map<std::string, std::string> env = {},
                    const std::string& extension = MULTISOAP_ECHO_EXTENSION_PATH);

  int port() const { return port_; }
  std::string url(const std::string& pathBelowMount) const;  // "http://127.0.0.1:P/multisoap" + path
  std::string rootUrl(const std::string& path) const;         // "http://127.0.0.1:P" + path
  HttpResponse get(const std::string& pathBelowMount, std::vector<std::string> headers = {}) const;
  std::string status() const;  // the extension's "/status" line: calls, current, entered
  std::string marker() const;  // the life events so far, one per line
  const std::filesystem::path& folder() const { return dir_.path(); }
  ChildProcess& process() { return *process_; }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Sends a GET of the echo command on fd and returns what came back before the host closed or went
// quiet; "" for a connection the host refused.
std::string echoOn(int fd);

// Runs extension-host with args until it ends (bounded), capturing both streams.
ProgramRun runHostToEnd(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

std::string readText(const std::filesystem::path& path);

}  // namespace multisoap::test
