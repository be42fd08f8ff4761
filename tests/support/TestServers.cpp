#include "tests/support/TestServers.h"

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/FreePort.h"

namespace multisoap::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "multisoap-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// A program still running when its test ends must stop cleanly: a non-zero status there is a crash,
// a failed unload or a sanitizer report (LeakSanitizer reports at exit) that no assertion saw.
void stopAtTheEnd(ChildProcess* process, const char* name) {
  if (process == nullptr || !process->running()) return;
  const int status = process->stop();
  if (status != 0) ADD_FAILURE() << name << " exited with status " << status << " at the end of the test";
}

}  // namespace

DemoService::DemoService() : DemoService(freePort()) {}

DemoService::~DemoService() { stopAtTheEnd(process_.get(), "demo-service"); }

DemoService::DemoService(int port)
    : process_(std::make_unique<ChildProcess>(
          MULTISOAP_DEMO_SERVICE_PATH,
          std::vector<std::string>{"--listen", "127.0.0.1", "--port", std::to_string(port)})) {
  port_ = process_->waitForListening();
}

ExtensionHost::ExtensionHost(ExtensionHostOptions options) : options_(std::move(options)) {
  std::filesystem::copy_file(MULTISOAP_EXTENSION_PATH, libraryPath());
  if (options_.prepareFolder) options_.prepareFolder(dir_.path());
  // A port of freePort()'s range rather than the system's pick: a restart binds it again, and the
  // system's pick is one an outgoing connection can take while the host is down.
  for (int attempt = 1;; ++attempt) {
    try {
      launch(freePort());
      return;
    } catch (const std::runtime_error&) {
      if (attempt == 3) throw;  // taken meanwhile by another test's server, three times over
    }
  }
}

void ExtensionHost::launch(int port) {
  std::map<std::string, std::string> env = options_.env;
  if (!options_.serverHost.empty()) env["MULTISOAP_SERVER_HOST"] = options_.serverHost;
  std::vector<std::string> args{"--extension", libraryPath().string(), "--mount", options_.mount, "--listen",
                                options_.listen, "--port", std::to_string(port), "--drain-grace", "0"};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  process_ = std::make_unique<ChildProcess>(MULTISOAP_EXTENSION_HOST_PATH, args, env);
  port_ = process_->waitForListening();
}

void ExtensionHost::restart() {
  if (process_ && process_->running()) process_->stop();
  launch(port_);
}

ExtensionHost::~ExtensionHost() { stopAtTheEnd(process_.get(), "extension-host"); }

std::filesystem::path ExtensionHost::libraryPath() const { return dir_.path() / "multisoap.so"; }

std::string ExtensionHost::baseUrl() const { return "http://" + options_.listen + ":" + std::to_string(port_); }

std::string ExtensionHost::url(const std::string& command) const {
  return baseUrl() + options_.mount + "/" + command;
}

int ExtensionHost::stop() { return process_ ? process_->stop() : -1; }

}  // namespace multisoap::test
