// The project's programs, started for a test on free loopback ports.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace multisoap::test {

// A fresh folder under the system's temp folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class DemoService {
 public:
  DemoService();                 // demo-service on a port from freePort()
  ~DemoService();                // SIGTERM if still running; a non-zero exit fails the test
  explicit DemoService(int port);  // on this port, e.g. to come back where a stopped one was
  int port() const { return port_; }
  std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
  ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

struct ExtensionHostOptions {
  std::string serverHost;                       // MULTISOAP_SERVER_HOST for the extension
  std::map<std::string, std::string> env;       // further environment
  std::string mount = "/multisoap";
  std::string listen = "127.0.0.1";
  // Further command-line arguments. Hosts stop at once on SIGTERM unless these give a --drain-grace.
  std::vector<std::string> args;
  // Called with the extension's folder before the host starts (to add Files/, Templates/, ...).
  std::function<void(const std::filesystem::path&)> prepareFolder;
};

// The built extension copied into a fresh folder of its own (its Cache folder and error file live
// beside it), served by extension-host on a free port.
class ExtensionHost {
 public:
  explicit ExtensionHost(ExtensionHostOptions options = {});
  ~ExtensionHost();  // SIGTERM if still running; a non-zero exit fails the test
  int port() const { return port_; }
  std::string baseUrl() const;                 // "http://127.0.0.1:PORT"
  std::string url(const std::string& command) const;  // baseUrl + mount + "/" + command
  const std::filesystem::path& folder() const { return dir_.path(); }
  std::filesystem::path libraryPath() const;
  ChildProcess& process() { return *process_; }
  int stop();                                  // SIGTERM, returns the exit status
  // Starts it again on the same port and folder (after stop() or a kill), as a service manager would.
  void restart();

 private:
  void launch(int port);
  ExtensionHostOptions options_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace multisoap::test
