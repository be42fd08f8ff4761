// The command line of demo-service.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace multisoap::demo {

struct DemoOptions {
  std::string listen = "127.0.0.1";
  std::uint16_t port = 5101;  // 0 picks a free port
  unsigned threads = 0;       // polling threads; 0: one per processor
  unsigned maxConnections = 10000;  // lowered at start to what the open-file limit allows
  // Its clients are a few web servers, each with a kept-alive connection per recent session.
  unsigned maxConnectionsPerAddress = 1024;  // 0 for none
  unsigned headTimeoutSeconds = 30;
  // The shared value store ("redis://..." or "unix:..."); empty: the value lives in memory.
  std::string store;
  std::string storePasswordFile;  // the store's password, on the file's first line
  bool help = false;
  bool version = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Accepts the options usageText lists (also as "--opt=value"), "--help" and "--version"; throws UsageError.
DemoOptions parseOptions(const std::vector<std::string>& args);
std::string usageText();

}  // namespace multisoap::demo
